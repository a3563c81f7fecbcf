// The pad page driving a real agent: velto-cli runs the agent service with its display on a
// second X server of the test's own (on the page's display its clicks would land on the page
// and feed back), the page talks to it through the real core library, and an X client on
// the second display sees what arrives. Everything runs in a private network namespace.
#include "core/input/x11_observer.h"
#include "pad/pad_page.h"
#include "pad/remote_session.h"
#include "pad/touch_surface.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "velto_ffi/velto.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr int kWaitMs = 10'000;

// Moves this thread, and every thread and process it starts from now on, into a fresh
// network namespace with only loopback up: the agent's broadcasts and the session stay
// there, and the fixed ports cannot collide with anything else.
bool enterPrivateNetwork(std::string& error) {
    if (::unshare(CLONE_NEWNET) != 0) {
        error = "unshare(CLONE_NEWNET) failed";
        return false;
    }
    const auto up = testing::run_process({"ip", "link", "set", "lo", "up"});
    error = up.err;
    return up.exit_code == 0;
}

class PadEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        if (!enterPrivateNetwork(error)) {
            GTEST_SKIP() << "no private network namespace (run through scripts/sandbox.sh): "
                         << error;
        }
        xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        ASSERT_TRUE(xvfb_->wait_for_output("\n", 10s)) << xvfb_->err();
        display_ = ":" + xvfb_->out().substr(0, xvfb_->out().find('\n'));
        observer_ = std::make_unique<X11Observer>(display_);

        for (const char* dir : {"home", "data", "config", "runtime", "agent", "pad"}) {
            std::filesystem::create_directory(dirs_ / dir);
        }
        ::chmod((dirs_ / "runtime").c_str(), 0700);
        agent_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELTO_CLI_PATH, "agent", "--data-dir", dirs_ / "agent",
                                     "--name", "studio", "--pin", "123456"},
            std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + (dirs_ / "home").string(),
                                     "XDG_DATA_HOME=" + (dirs_ / "data").string(),
                                     "XDG_CONFIG_HOME=" + (dirs_ / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (dirs_ / "runtime").string(),
                                     "LSAN_OPTIONS=use_tls=0:print_suppressions=0"});
        ASSERT_TRUE(agent_->wait_for_output("[agent] защищённый канал :45400", 10s))
            << agent_->out() << agent_->err();
        ASSERT_TRUE(agent_->wait_for_output("pin:", 10s)) << agent_->out() << agent_->err();

        core_ = std::make_unique<Velto>(
            std::make_shared<CoreBinding>(QStringLiteral(VELTO_CORE_LIBRARY_DIR)));
        core_->setDataDir(QString::fromStdString(dirs_ / "pad"));
        session_ = std::make_unique<RemoteSession>(RemoteSession::Deps{.core = *core_});
        std::optional<std::optional<QJsonObject>> answer;
        VeltoAgent studio;
        studio.name = QStringLiteral("studio");
        studio.addr = QStringLiteral("127.0.0.1:45400");
        session_->open(studio, QStringLiteral("pad"), QStringLiteral("123456"),
                       [&](std::optional<QJsonObject> result) { answer = std::move(result); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20'000));
        ASSERT_TRUE(answer->has_value());
        ASSERT_TRUE((*answer)->value(QStringLiteral("ok")).toBool())
            << (*answer)->value(QStringLiteral("error")).toString().toStdString();
        ASSERT_TRUE(agent_->wait_for_output("controller: pad\n", 10s)) << agent_->out();
    }

    // True once the second display's pointer stands at (x, y).
    bool pointerReaches(int x, int y) {
        return QTest::qWaitFor(
            [&] {
                const auto p = observer_->pointer();
                return p.x == x && p.y == y;
            },
            kWaitMs);
    }

    TempDir dirs_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::string display_;
    std::unique_ptr<X11Observer> observer_;
    std::unique_ptr<ChildProcess> agent_;
    std::unique_ptr<Velto> core_;
    std::unique_ptr<RemoteSession> session_;
};

TEST_F(PadEndToEndTest, DragTapAndTypingReachTheAgentsDisplay) {
    PadPage page(*core_, *session_, QStringLiteral("studio"));
    page.resize(480, 720);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    auto* surface = page.findChild<TouchSurface*>();
    auto* field = page.findChild<QLineEdit*>();

    observer_->warp_pointer(400, 300);
    // Ten moves of (5, 3) points at the agent's sensitivity 1.8: 90 and 54 pixels.
    QPoint at(100, 100);
    QTest::mousePress(surface, Qt::LeftButton, {}, at);
    for (int step = 0; step < 10; ++step) {
        at += QPoint(5, 3);
        QTest::mouseMove(surface, at);
    }
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at);
    EXPECT_TRUE(pointerReaches(490, 354))
        << observer_->pointer().x << "," << observer_->pointer().y << "\n"
        << agent_->out();

    observer_->take_delivered();
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    std::vector<unsigned int> buttons;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (unsigned int b : observer_->take_delivered().buttons) {
                buttons.push_back(b);
            }
            return !buttons.empty();
        },
        kWaitMs));
    EXPECT_EQ(buttons, std::vector<unsigned int>{1});

    // keyClicks knows only ASCII; a Cyrillic layout's keys carry the letter's upper case
    // code point as their key and the letter as their text.
    const Delivered typed = observer_->watch(
        [&] {
            for (const QChar letter : QStringLiteral("привет")) {
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key(letter.toUpper().unicode()),
                                    QString(letter), Qt::NoModifier);
            }
        },
        6);
    EXPECT_EQ(typed.text, U"привет");

    const std::size_t connected = agent_->out().size();
    QTest::keyClick(field, Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(agent_->wait_for_output("controller: none\n", 10s, connected)) << agent_->out();
}

} // namespace
} // namespace velto::app
