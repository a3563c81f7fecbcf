// The facade over a stand-in core library: fallbacks for null, malformed and misshapen
// answers, the texts it passes, and that every returned text goes back to velto_free once.
#include "facade_calls.h"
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
    // Opening the same file twice gives one loaded library, so what is set through this handle is
    // what the binding's calls see. The handle is never closed, which keeps the function pointers
    // valid.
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

// One instance serves the whole process, so the answer, the status and the counters carry over
// from test to test. Each test sets what it relies on and compares counters with each other or
// with a value taken earlier.
FakeCore& fake() {
    static FakeCore core;
    return core;
}

Velto& facade() {
    static Velto velto(std::make_shared<CoreBinding>(QStringLiteral(FAKE_CORE_DIR)));
    return velto;
}

// A malformed literal would silently become an empty object, so the expected texts must be valid
// JSON.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(FacadeFakeCoreTest, UnreadableAnswersGiveTheFallbacks) {
    // The array and the bare string are valid JSON of the wrong shape. "[1,2]" is an array, as a
    // trust list should be, but its members are not objects, so it is refused there too.
    const char* unreadable[] = {nullptr, "", "not json", "[1,2]", "\"text\"", "{\"ok\":"};
    for (const char* answer : unreadable) {
        SCOPED_TRACE(answer == nullptr ? "null" : answer);
        fake().setAnswer(answer);
        EXPECT_EQ(identityNow(facade()), QJsonObject{});
        EXPECT_EQ(serveStartNow(facade(), QStringLiteral("a")),
                  object(R"({"code":"bad_response","error":"serve_start failed","ok":false})"));
        EXPECT_EQ(serveStatusNow(facade()), object(R"({"running":false})"));
        EXPECT_EQ(connectNow(facade()),
                  object(R"({"code":"bad_response","error":"bad response","ok":false})"));
        const TrustListing trusted = trustListNow(facade());
        EXPECT_EQ(trusted.peers, QList<QJsonObject>{});
        EXPECT_EQ(trusted.error, (CoreError{"bad_response", "bad response"}));
    }
    // A text must be given back even when it could not be parsed. The counters run from the load
    // of the library, so equality means that nothing is still held from earlier calls either.
    EXPECT_EQ(fake().freed(), fake().handedOut());
}

TEST(FacadeFakeCoreTest, ReadableAnswersAreDecodedAndFreedOnce) {
    const int before = fake().freed();
    fake().setAnswer(R"({"name":"studio","ok":true})");
    EXPECT_EQ(identityNow(facade()).value("name").toString(), "studio");
    EXPECT_EQ(serveStartNow(facade()).value("ok").toBool(), true);
    EXPECT_EQ(connectNow(facade())->value("name").toString(), "studio");
    fake().setAnswer(R"([{"fingerprint":"ab","name":"x","role":"agent"}])");
    const TrustListing trusted = trustListNow(facade());
    EXPECT_EQ(trusted.peers.size(), 1);
    EXPECT_EQ(trusted.error, std::nullopt);
    // Four calls were made since the count was taken: identity, serve_start, connect and the trust
    // list, one text each.
    EXPECT_EQ(fake().freed() - before, 4);
    EXPECT_EQ(fake().freed(), fake().handedOut());
}

TEST(FacadeFakeCoreTest, AnUnreadableTrustFileIsAnErrorNotAnEmptyList) {
    // An object in place of the list is a failure: its own code and text are kept if it reports
    // one, and an object without an error becomes bad_response. One bad member refuses the whole
    // list. The second text needs the j delimiter because it contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    const struct {
        const char* answer;
        CoreError error;
    } cases[] = {
        {R"({"code":"trust_file","error":"trust.json: bad JSON","ok":false})",
         {"trust_file", "trust.json: bad JSON"}},
        {R"j({"error":"Permission denied (os error 13)"})j",
         {"", "Permission denied (os error 13)"}},
        {R"({"ok":true})", {"bad_response", "bad response"}},
        {R"([{"fingerprint":"ab"},2])", {"bad_response", "bad response"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake().setAnswer(c.answer);
        const TrustListing trusted = trustListNow(facade());
        EXPECT_TRUE(trusted.peers.isEmpty());
        EXPECT_EQ(trusted.error, c.error);
    }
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
        // Even garbage gives a present but empty list; nullopt is left for a worker that failed.
        ASSERT_TRUE(agents.has_value());
        ASSERT_EQ(agents->size(), c.count);
        // Rows with no agents hold null pointers for the expected texts, so they must not be
        // compared.
        if (c.count > 0) {
            EXPECT_EQ(agents->first().name, c.firstName);
            EXPECT_EQ(agents->first().os, c.firstOs);
            // No row that yields agents names a control port, so this checks the default.
            EXPECT_EQ(agents->first().controlPort, 45400);
        }
    }
    // discoverNow() passes no number, so the 1000 comes from the facade itself.
    EXPECT_STREQ(fake().lastCall(), "velto_discover(1000)");
}

TEST(FacadeFakeCoreTest, CallsPassTheirTextsAndStatusCodes) {
    fake().setAnswer("{}");
    serveStartNow(facade(), QStringLiteral("Студия"));
    // The bar separates two arguments, and the second one is empty here.
    EXPECT_STREQ(fake().lastCall(), "velto_serve_start(Студия|)");
    connectNow(facade());
    EXPECT_STREQ(fake().lastCall(), "velto_connect(10.0.0.2:45400|Пульт|123456)");
    connectNow(facade(), true);
    EXPECT_STREQ(fake().lastCall(), "velto_connect_legacy(10.0.0.2:45400|Пульт|123456)");

    // Input calls and sessionState() return the library's status unchanged, so one odd value is
    // enough to show it comes through.
    fake().setStatus(-3);
    EXPECT_EQ(facade().move(1.0, -2.5), -3);
    // Whole numbers must keep their decimal part in the message: 1.0, not 1.
    EXPECT_STREQ(fake().lastCall(), R"(velto_input({"t":"Move","dx":1.0,"dy":-2.5}))");
    EXPECT_EQ(facade().scroll(-1.0), -3);
    // The single scroll value goes to dy, and dx is sent as zero.
    EXPECT_STREQ(fake().lastCall(), R"(velto_input({"t":"Scroll","dx":0.0,"dy":-1.0}))");
    EXPECT_EQ(facade().sessionState(), -3);
    EXPECT_STREQ(fake().lastCall(), "velto_session_state()");
    disconnectNow(facade());
    EXPECT_STREQ(fake().lastCall(), "velto_disconnect()");
    // The same status gets a code that depends on the call: internal for ending a controller,
    // trust_file for the trust calls. The detail is empty because a status brings no text.
    EXPECT_EQ(errorNow(facade(), kServeDisconnect), (CoreError{"internal", ""}));
    EXPECT_STREQ(fake().lastCall(), "velto_serve_disconnect(ab12)");
    EXPECT_EQ(errorNow(facade(), kRemove), (CoreError{"trust_file", ""}));
    EXPECT_EQ(errorNow(facade(), kRename), (CoreError{"trust_file", ""}));
    EXPECT_STREQ(fake().lastCall(), "velto_trust_rename(ab|новое)");

    // Stopping nothing and ending a controller that already left are what was asked for.
    fake().setStatus(-2);
    EXPECT_EQ(errorNow(facade(), kStop), std::nullopt);
    EXPECT_EQ(errorNow(facade(), kServeDisconnect), std::nullopt);
    // The same -2 is still a failure for the trust calls, so it cannot be forgiven for every call
    // alike.
    EXPECT_EQ(errorNow(facade(), kRemove), (CoreError{"trust_file", ""}));

    fake().setStatus(0);
    for (const ErrorCall& call : {kStop, kServeDisconnect, kRemove, kRename}) {
        EXPECT_EQ(errorNow(facade(), call), std::nullopt);
    }
    EXPECT_EQ(facade().click(QStringLiteral("left")), 0);
}

TEST(FacadeFakeCoreTest, WithoutTheLibraryEveryOperationFallsBackOrReports) {
    // Both the directory and the file name are absent, so a search by name alone finds nothing
    // either.
    Velto velto(std::make_shared<CoreBinding>(QStringLiteral("/nonexistent"),
                                              QStringLiteral("libvelto_core_absent.so")));
    EXPECT_EQ(identityNow(velto), QJsonObject{});
    const QJsonObject started = serveStartNow(velto);
    EXPECT_EQ(started.value("code"), "unavailable");
    EXPECT_FALSE(started.value("ok").toBool());
    // Only the file name is looked for, since the rest of the text comes from the system's loader.
    EXPECT_TRUE(started.value("error").toString().contains("libvelto_core_absent.so"));
    EXPECT_EQ(serveStatusNow(velto), object(R"({"running":false})"));
    EXPECT_EQ(trustListNow(velto).error->code, "unavailable");
    for (const ErrorCall& call : {kStop, kServeDisconnect, kRemove, kRename}) {
        EXPECT_EQ(errorNow(velto, call)->code, "unavailable");
    }
    // The worker's failure comes back without an answer.
    EXPECT_EQ(connectNow(velto), std::nullopt);
    // A timeout would also give nullopt, but await() would have failed the test by then.
    EXPECT_EQ(discoverNow(velto), std::nullopt);
    disconnectNow(velto);
    // These calls return directly and have no callback to carry a failure, so they throw to the
    // caller.
    EXPECT_THROW(velto.setDataDir(QStringLiteral("/tmp")), CoreUnavailable);
    EXPECT_THROW(velto.key(QStringLiteral("enter")), CoreUnavailable);
    EXPECT_THROW(velto.sessionState(), CoreUnavailable);
}

TEST(FacadeFakeCoreTest, AFailedLoadIsRetriedOnTheNextCall) {
    velto::testing::TempDir dir;
    const QString libraryDir = QString::fromStdString(dir.path().string());
    Velto velto(std::make_shared<CoreBinding>(libraryDir, QStringLiteral("libvelto_late.so")));
    // This call has to come before the copy: it makes the first load fail, and the same facade
    // must then recover.
    EXPECT_EQ(identityNow(velto), QJsonObject{});
    const QString late = libraryDir + QStringLiteral("/libvelto_late.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_CORE_DIR "/libvelto_core.so"), late));
    // The copy is a library of its own, with its own answer.
    void* copy = ::dlopen(late.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr);
    // The copy was opened by the path the binding is to load, so both reach the same instance and
    // the answer set here is the one identity() gets.
    reinterpret_cast<void (*)(const char*)>(::dlsym(copy, "fake_set_answer"))(R"({"name":"late"})");
    EXPECT_EQ(identityNow(velto).value("name").toString(), "late");
}

TEST(FacadeFakeCoreTest, AnAnswerForAReceiverThatIsGoneIsDropped) {
    fake().setAnswer("{}");
    // Both counters are already equal before the call, so the wait below also needs a newer text
    // than this count to tell that the worker has run.
    const int before = fake().handedOut();
    bool called = false;
    {
        // The receiver dies at the end of this block, before the event loop runs again, so no
        // delivery can reach it alive. The flag lives outside and stays valid for the callback.
        QObject receiver;
        facade().connect(QString(), QString(), QString(), &receiver,
                         [&](std::optional<QJsonObject>) { called = true; });
    }
    // The worker has answered once its text is back with the library; then its delivery
    // is queued on this thread.
    ASSERT_TRUE(waitUntil(
        [&] { return fake().handedOut() > before && fake().freed() == fake().handedOut(); }));
    // The condition never holds, so this just runs the event loop for 200 ms to give a queued
    // delivery its chance. The result is false by design and is ignored.
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace velto::app
