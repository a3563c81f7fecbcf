// The facade over a stand-in core library: fallbacks for null, malformed and misshapen
// answers, the texts it passes, and that every returned text goes back to velto_free once.
#include "support/temp_dir.h"
#include "velto_ffi/velto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <memory>

namespace velto::app {
namespace {

// The stand-in's own controls, reached through the handle the binding loads too.
struct FakeCore {
    FakeCore() {
        handle = ::dlopen(FAKE_CORE_DIR "/libvelto_core.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(::dlerror());
        }
        setAnswer = reinterpret_cast<void (*)(const char*)>(::dlsym(handle, "fake_set_answer"));
        setStatus = reinterpret_cast<void (*)(std::int32_t)>(::dlsym(handle, "fake_set_status"));
        handedOut = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_handed_out"));
        freed = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_freed"));
        lastCall = reinterpret_cast<const char* (*)()>(::dlsym(handle, "fake_last_call"));
    }
    void* handle;
    void (*setAnswer)(const char*);
    void (*setStatus)(std::int32_t);
    int (*handedOut)();
    int (*freed)();
    const char* (*lastCall)();
};

FakeCore& fake() {
    static FakeCore core;
    return core;
}

Velto& facade() {
    static Velto velto(std::make_shared<CoreBinding>(QStringLiteral(FAKE_CORE_DIR)));
    return velto;
}

// Runs the event loop until `done` holds or five seconds pass.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

std::optional<QJsonObject> connectNow(Velto& velto) {
    QObject receiver;
    bool answered = false;
    std::optional<QJsonObject> result;
    velto.connect(QStringLiteral("10.0.0.2:45400"), QStringLiteral("Пульт"),
                  QStringLiteral("123456"), &receiver, [&](std::optional<QJsonObject> answer) {
                      answered = true;
                      result = std::move(answer);
                  });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return result;
}

std::optional<QList<VeltoAgent>> discoverNow(Velto& velto) {
    QObject receiver;
    bool answered = false;
    std::optional<QList<VeltoAgent>> result;
    velto.discover(&receiver, [&](std::optional<QList<VeltoAgent>> agents) {
        answered = true;
        result = std::move(agents);
    });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return result;
}

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(FacadeFakeCoreTest, UnreadableAnswersGiveTheFallbacks) {
    const char* unreadable[] = {nullptr, "", "not json", "[1,2]", "\"text\"", "{\"ok\":"};
    for (const char* answer : unreadable) {
        SCOPED_TRACE(answer == nullptr ? "null" : answer);
        fake().setAnswer(answer);
        EXPECT_EQ(facade().identity(QString()), QJsonObject{});
        EXPECT_EQ(facade().serveStart(QStringLiteral("a")),
                  object(R"({"ok":false,"error":"serve_start failed"})"));
        EXPECT_EQ(facade().serveStatus(), object(R"({"running":false})"));
        EXPECT_EQ(connectNow(facade()), object(R"({"ok":false,"error":"bad response"})"));
        EXPECT_EQ(facade().trustList(), QList<QJsonObject>{});
    }
    EXPECT_EQ(fake().freed(), fake().handedOut());
}

TEST(FacadeFakeCoreTest, ReadableAnswersAreDecodedAndFreedOnce) {
    const int before = fake().freed();
    fake().setAnswer(R"({"name":"studio","ok":true})");
    EXPECT_EQ(facade().identity(QString()).value("name").toString(), "studio");
    EXPECT_EQ(facade().serveStart(QString()).value("ok").toBool(), true);
    EXPECT_EQ(connectNow(facade())->value("name").toString(), "studio");
    fake().setAnswer(R"([{"fingerprint":"ab","name":"x","role":"agent"}])");
    ASSERT_EQ(facade().trustList().size(), 1);
    EXPECT_EQ(fake().freed() - before, 4);
    EXPECT_EQ(fake().freed(), fake().handedOut());
}

TEST(FacadeFakeCoreTest, DiscoveryAnswersAsTheListShows) {
    const struct {
        const char* answer;
        int count;
        const char* firstName;
        const char* firstOs;
    } cases[] = {
        {"[]", 0, nullptr, nullptr},
        {R"([{"addr":"10.0.0.2:45400","ip":"10.0.0.2"}])", 1, "?", "?"},
        {R"([{"name":null,"os":"linux","addr":"a"},{"name":"b","os":"macos"}])", 2, "?", "linux"},
        // A member of the wrong type makes the whole answer unreadable.
        {R"([{"name":"a"},{"name":5}])", 0, nullptr, nullptr},
        {R"([{"name":"a","control_port":"45400"}])", 0, nullptr, nullptr},
        {R"([{"name":"a","control_port":45400.5}])", 0, nullptr, nullptr},
        {R"({"name":"a"})", 0, nullptr, nullptr},
        {"garbage", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake().setAnswer(c.answer);
        const auto agents = discoverNow(facade());
        ASSERT_TRUE(agents.has_value());
        ASSERT_EQ(agents->size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(agents->first().name, c.firstName);
            EXPECT_EQ(agents->first().os, c.firstOs);
            EXPECT_EQ(agents->first().controlPort, 45400);
        }
    }
    EXPECT_STREQ(fake().lastCall(), "velto_discover(1000)");
}

TEST(FacadeFakeCoreTest, CallsPassTheirTextsAndStatusCodes) {
    fake().setAnswer("{}");
    facade().serveStart(QStringLiteral("Студия"));
    EXPECT_STREQ(fake().lastCall(), "velto_serve_start(Студия|)");
    connectNow(facade());
    EXPECT_STREQ(fake().lastCall(), "velto_connect(10.0.0.2:45400|Пульт|123456)");

    fake().setStatus(-3);
    EXPECT_EQ(facade().move(1.0, -2.5), -3);
    EXPECT_STREQ(fake().lastCall(), R"(velto_input({"t":"Move","dx":1.0,"dy":-2.5}))");
    EXPECT_EQ(facade().scroll(-1.0), -3);
    EXPECT_STREQ(fake().lastCall(), R"(velto_input({"t":"Scroll","dx":0.0,"dy":-1.0}))");
    EXPECT_FALSE(facade().serveStop());
    EXPECT_FALSE(facade().trustRemove(QStringLiteral("ab")));
    EXPECT_FALSE(facade().trustRename(QStringLiteral("ab"), QStringLiteral("новое")));
    EXPECT_STREQ(fake().lastCall(), "velto_trust_rename(ab|новое)");
    EXPECT_EQ(facade().disconnectRaw(), -3);

    fake().setStatus(0);
    EXPECT_TRUE(facade().serveStop());
    EXPECT_TRUE(facade().trustRemove(QStringLiteral("ab")));
    EXPECT_TRUE(facade().trustRename(QStringLiteral("ab"), QString()));
    EXPECT_EQ(facade().click(QStringLiteral("left")), 0);
}

TEST(FacadeFakeCoreTest, WithoutTheLibraryEveryOperationFallsBackOrReports) {
    Velto velto(std::make_shared<CoreBinding>(QStringLiteral("/nonexistent"),
                                              QStringLiteral("libvelto_core_absent.so")));
    EXPECT_EQ(velto.identity(QString()), QJsonObject{});
    EXPECT_EQ(velto.serveStart(QString()), object(R"({"ok":false,"error":"serve_start failed"})"));
    EXPECT_EQ(velto.serveStatus(), object(R"({"running":false})"));
    EXPECT_EQ(velto.trustList(), QList<QJsonObject>{});
    // The worker's failure comes back without an answer.
    EXPECT_EQ(connectNow(velto), std::nullopt);
    EXPECT_EQ(discoverNow(velto), std::nullopt);
    EXPECT_THROW(velto.setDataDir(QStringLiteral("/tmp")), CoreUnavailable);
    EXPECT_THROW(velto.serveStop(), CoreUnavailable);
    EXPECT_THROW(velto.trustRemove(QString()), CoreUnavailable);
    EXPECT_THROW(velto.key(QStringLiteral("enter")), CoreUnavailable);
    EXPECT_THROW(velto.disconnectRaw(), CoreUnavailable);
}

TEST(FacadeFakeCoreTest, AFailedLoadIsRetriedOnTheNextCall) {
    velto::testing::TempDir dir;
    const QString libraryDir = QString::fromStdString(dir.path().string());
    Velto velto(std::make_shared<CoreBinding>(libraryDir, QStringLiteral("libvelto_late.so")));
    EXPECT_EQ(velto.identity(QString()), QJsonObject{});
    const QString late = libraryDir + QStringLiteral("/libvelto_late.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_CORE_DIR "/libvelto_core.so"), late));
    // The copy is a library of its own, with its own answer.
    void* copy = ::dlopen(late.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr);
    reinterpret_cast<void (*)(const char*)>(::dlsym(copy, "fake_set_answer"))(R"({"name":"late"})");
    EXPECT_EQ(velto.identity(QString()).value("name").toString(), "late");
}

TEST(FacadeFakeCoreTest, AnAnswerForAReceiverThatIsGoneIsDropped) {
    fake().setAnswer("{}");
    const int before = fake().handedOut();
    bool called = false;
    {
        QObject receiver;
        facade().connect(QString(), QString(), QString(), &receiver,
                         [&](std::optional<QJsonObject>) { called = true; });
    }
    // The worker has answered once its text is back with the library; then its delivery
    // is queued on this thread.
    ASSERT_TRUE(waitUntil(
        [&] { return fake().handedOut() > before && fake().freed() == fake().handedOut(); }));
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace velto::app
