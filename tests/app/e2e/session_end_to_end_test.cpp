// A session as a person lives it: the program's home screen and pad (the real widgets, the
// real core library) on this test's X display, driven by real X events, against a real
// velto-cli agent in a second network namespace joined by a veth pair, whose input lands on
// an X server of its own where an ordinary client watches it. The pad rests beyond the idle
// timeout, clicks twice and thrice, loses the agent (stopped, restarted, cut off silently) and
// is left while the agent is gone, and the window never stalls.
#include "core/input/x11_observer.h"
#include "home/computer_row.h"
#include "home/home_page.h"
#include "home/notice_bar.h"
#include "pad/pad_page.h"
#include "pad/remote_session.h"
#include "pad/touch_surface.h"
#include "shell/page_stack.h"
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "velto_ffi/velto.h"
#include "x_mouse.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using velto::testing::ChildProcess;
using velto::testing::NetNamespace;
using velto::testing::TempDir;
using velto::testing::XMouse;

constexpr const char* kAgentAddr = "10.79.0.2:45400";
constexpr const char* kAgentLink = "velto-a1";
// The agent ends a silent session after this; the controller's keep-alive must prevent it.
constexpr const char* kIdleTimeoutMs = "1500";

// Moves the calling thread into the namespace where thread `tid` of this process lives.
bool enterNamespaceOf(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// The real facade, counting the moves the pad hands it and what the core answered to the last.
class CountingVelto : public Velto {
  public:
    using Velto::Velto;
    int move(double dx, double dy) override {
        ++moves;
        lastMove = Velto::move(dx, dy);
        return lastMove;
    }
    int moves = 0;
    int lastMove = 0;
};

// The longest time the interface thread went without running its event loop, measured with a
// timer that wants to run every 5 ms.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    // The longest gap since start(), the last stretch included.
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, clock_.elapsed());
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

class SessionEndToEndTest : public ::testing::Test {
  protected:
    // One pair of namespaces for the whole process: the core's own threads, started by the
    // first test, stay in the namespace they were started in.
    static void SetUpTestSuite() {
        here_ = NetNamespace::create(namespaceError_);
        there_ = here_ ? NetNamespace::create(namespaceError_) : nullptr;
        if (there_ && !velto::testing::link_namespaces(*here_, "velto-c1", "10.79.0.1/24", *there_,
                                                       kAgentLink, "10.79.0.2/24")) {
            namespaceError_ = "cannot link the namespaces";
            there_.reset();
        }
    }
    static void TearDownTestSuite() {
        there_.reset();
        here_.reset();
    }

    void SetUp() override {
        if (!there_) {
            GTEST_SKIP() << "network namespaces unavailable (run through scripts/sandbox.sh): "
                         << namespaceError_;
        }
        // The interface thread joins the controller's side; the facade's workers inherit it.
        ASSERT_TRUE(enterNamespaceOf(here_->tid()));

        agentX_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        ASSERT_TRUE(agentX_->wait_for_output("\n", 10s)) << agentX_->err();
        agentDisplay_ = ":" + agentX_->out().substr(0, agentX_->out().find('\n'));
        observer_ = std::make_unique<X11Observer>(agentDisplay_);
        for (const char* dir : {"agent", "controller", "home", "cli"}) {
            std::filesystem::create_directory(dirs_ / dir);
        }
        startAgent();

        // This process is the controller: its core reads these at each connect.
        qputenv("VELTO_IDLE_TIMEOUT_MS", kIdleTimeoutMs);
        qputenv("HOME", QByteArray::fromStdString(dirs_ / "home"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dirs_ / "home/.config"));
        core_ = std::make_unique<CountingVelto>(
            std::make_shared<CoreBinding>(QStringLiteral(VELTO_CORE_LIBRARY_DIR)));
        core_->setDataDir(QString::fromStdString(dirs_ / "controller"));
        mouse_ = std::make_unique<XMouse>();
    }

    void TearDown() override {
        // A session still open is closed, so the process does not end with the core busy.
        if (RemoteSession* open = home_ ? session() : nullptr) {
            open->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return open->state() == RemoteSession::State::Idle; },
                                        10'000));
        }
        pages_.reset();
        // The next test finds the link as the suite set it up.
        if (there_) {
            there_->run(std::string("ip link set ") + kAgentLink + " up");
        }
    }

    void startAgent() {
        const std::vector<std::string> args = {VELTO_CLI_PATH, "--data-dir", dirs_ / "agent",
                                               "agent",        "--name",     "studio",
                                               "--pin",        "123456"};
        const std::vector<std::string> env = {
            "DISPLAY=" + agentDisplay_, std::string("VELTO_IDLE_TIMEOUT_MS=") + kIdleTimeoutMs,
            "LSAN_OPTIONS=use_tls=0"};
        agent_ = there_->spawn([&] { return std::make_unique<ChildProcess>(args, env); }).get();
        ASSERT_TRUE(agent_->wait_for_output("[agent] защищённый канал :45400", 15s))
            << agent_->out() << agent_->err();
        ASSERT_TRUE(agent_->wait_for_output("pin:", 15s)) << agent_->out();
    }

    // Stops the agent as its owner would (SIGTERM: the service closes its sessions).
    void stopAgent() {
        agent_->send_signal(SIGTERM);
        ASSERT_TRUE(agent_->wait_exit(10s).has_value()) << agent_->out();
    }

    // The home screen as the program builds it, with `window` to take a lost session up again.
    void startProgram(std::chrono::milliseconds window) {
        pages_ = std::make_unique<PageStack>();
        HomeOptions options;
        options.reconnect.window = window;
        options.saveSettings = [](const AppSettings&) {
            return QString();
        };
        options.setAutostart = [](bool, const QString&) {
            return QString();
        };
        home_ = new HomePage(HomeDeps{.core = *core_,
                                      .pages = *pages_,
                                      .reallyExit = [] {},
                                      .programPath = QStringLiteral("/usr/bin/velto")},
                             options);
        pages_->push(home_);
        pages_->resize(480, 720);
        pages_->move(0, 0);
        pages_->show();
        pages_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pages_.get()));
    }

    // A real click at the middle of `widget`.
    void click(QWidget* widget, int times = 1) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        mouse_->move_to(at.x(), at.y());
        mouse_->click(1, times);
    }

    // Finds the agent in the list (scanning again while it is not there), clicks its row and
    // answers the PIN dialog when one comes; true once the pad shows.
    bool openPad() {
        ComputerRow* row = nullptr;
        const bool listed = QTest::qWaitFor(
            [&] {
                for (auto* candidate : home_->findChildren<ComputerRow*>()) {
                    if (candidate->agent().name == "studio" && candidate->isVisible()) {
                        row = candidate;
                        return true;
                    }
                }
                auto* refresh = home_->findChild<QAbstractButton*>("refreshAction");
                if (refresh != nullptr && refresh->isEnabled()) {
                    refresh->click();
                }
                return false;
            },
            20'000);
        if (!listed) {
            ADD_FAILURE() << "the agent was not found";
            return false;
        }
        answerPinDialogs();
        click(row);
        return QTest::qWaitFor([&] { return pad() != nullptr; }, 30'000);
    }

    // Types the agent's PIN into every PIN dialog that opens, and counts them.
    void answerPinDialogs() {
        auto* watch = new QTimer(pages_.get());
        QObject::connect(watch, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() ||
                dialog->property("answered").toBool()) {
                return;
            }
            dialog->setProperty("answered", true);
            ++pinDialogs_;
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("123456"));
            for (auto* button : dialog->findChildren<QAbstractButton*>()) {
                if (button->text() == QStringLiteral("Сопрячь")) {
                    button->click();
                }
            }
        });
        watch->start(20);
    }

    PadPage* pad() const { return qobject_cast<PadPage*>(pages_->currentWidget()); }
    bool homeShown() const { return pages_->currentWidget() == home_; }
    bool lossShown() const {
        PadPage* page = pad();
        return page != nullptr &&
               page->findChild<QWidget*>(QStringLiteral("connectionBanner"))->isVisible();
    }
    RemoteSession* session() const { return home_->findChild<RemoteSession*>(); }
    QString notice() const { return home_->findChild<NoticeBar*>()->text(); }

    // Drags on the pad and waits for the agent's pointer to move.
    ::testing::AssertionResult dragMovesTheRemotePointer() {
        observer_->warp_pointer(400, 300);
        auto* surface = pad()->findChild<TouchSurface*>();
        const QPoint at = surface->mapToGlobal(surface->rect().center());
        const int movesBefore = core_->moves;
        mouse_->drag(at.x(), at.y(), 60, 30, 10);
        const bool moved = QTest::qWaitFor(
            [&] {
                const auto p = observer_->pointer();
                return p.x > 400 && p.y > 300;
            },
            10'000);
        if (moved) {
            return ::testing::AssertionSuccess();
        }
        const auto p = observer_->pointer();
        return ::testing::AssertionFailure()
               << "pointer at " << p.x << "," << p.y << " after " << core_->moves - movesBefore
               << " moves (last answered " << core_->lastMove << "), session state "
               << static_cast<int>(session()->state()) << ", pressed at " << at.x() << "," << at.y()
               << " on a surface at " << surface->mapToGlobal(QPoint()).y() << "\n"
               << agent_->out();
    }

    // The presses of the left button the agent's X server delivered, waited for until `count`
    // came, and a little longer for any extra one.
    std::vector<unsigned long> leftPresses(std::size_t count) {
        std::vector<unsigned long> times;
        const auto collect = [&] {
            const Delivered delivered = observer_->take_delivered();
            for (std::size_t i = 0; i < delivered.buttons.size(); ++i) {
                if (delivered.buttons[i] == 1) {
                    times.push_back(delivered.button_times[i]);
                }
            }
            return times.size() > count;
        };
        if (QTest::qWaitFor([&] { return collect() || times.size() == count; }, 10'000)) {
            // An extra click would come right behind the last one.
            static_cast<void>(QTest::qWaitFor(collect, 500));
        }
        return times;
    }

    static inline std::string namespaceError_;
    static inline std::unique_ptr<NetNamespace> here_;
    static inline std::unique_ptr<NetNamespace> there_;
    TempDir dirs_;
    std::unique_ptr<ChildProcess> agentX_;
    std::string agentDisplay_;
    std::unique_ptr<X11Observer> observer_;
    std::unique_ptr<ChildProcess> agent_;
    std::unique_ptr<CountingVelto> core_;
    std::unique_ptr<XMouse> mouse_;
    std::unique_ptr<PageStack> pages_;
    HomePage* home_ = nullptr;
    int pinDialogs_ = 0;
};

// The pad rests longer than the agent's idle timeout and still drives the pointer, with no
// loss on the way; a double click and a triple click made with the mouse arrive as two and
// three clicks, close enough together to be a double and a triple click there.
TEST_F(SessionEndToEndTest, ARestedPadStillDrivesAndClicksArriveAsMade) {
    startProgram(30s);
    ASSERT_TRUE(openPad()) << agent_->out();
    EXPECT_EQ(pinDialogs_, 1);
    ASSERT_TRUE(agent_->wait_for_output("controller: ", 10s));
    const std::size_t connected = agent_->out().size();

    // The rest itself: twice the idle timeout, watching that no loss shows meanwhile.
    EXPECT_FALSE(QTest::qWaitFor([&] { return lossShown(); }, 3000));
    EXPECT_TRUE(dragMovesTheRemotePointer());
    EXPECT_EQ(agent_->out().find("controller: none", connected), std::string::npos)
        << agent_->out();

    auto* surface = pad()->findChild<TouchSurface*>();
    for (const std::size_t times : {2u, 3u}) {
        SCOPED_TRACE(times);
        observer_->take_delivered();
        click(surface, static_cast<int>(times));
        const std::vector<unsigned long> presses = leftPresses(times);
        ASSERT_EQ(presses.size(), times);
        for (std::size_t i = 1; i < presses.size(); ++i) {
            // Desktops take presses up to 400 ms apart as one double click.
            EXPECT_LT(presses[i] - presses[i - 1], 400u)
                << "between click " << i << " and the next";
        }
    }
}

// Stopped agent: the pad says so within about two seconds, untouched, and once the reconnect
// window has passed the home screen returns with a notice.
TEST_F(SessionEndToEndTest, AStoppedAgentShowsTheLossThenTheHomeScreen) {
    startProgram(2s);
    ASSERT_TRUE(openPad()) << agent_->out();
    stopAgent();
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lossShown(); }, 10'000));
    const qint64 shownAfter = sinceStop.elapsed();
    std::printf("loss shown %lld ms after the agent stopped\n", static_cast<long long>(shownAfter));
    EXPECT_LE(shownAfter, 2500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeShown(); }, 30'000));
    EXPECT_TRUE(notice().startsWith(QStringLiteral("Связь с «studio» потеряна: ")))
        << notice().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return session()->state() == RemoteSession::State::Idle; }, 5000));
}

// The agent back within the window: the pad carries on, without a PIN. Then the agent goes
// again and the pad is left meanwhile: the interface thread never stalls for 100 ms, the home
// screen shows at once and the session is closed shortly after.
TEST_F(SessionEndToEndTest, AnAgentBackInTimeResumesThePadAndLeavingItNeverStalls) {
    startProgram(30s);
    ASSERT_TRUE(openPad()) << agent_->out();
    stopAgent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lossShown(); }, 10'000));
    startAgent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pad() != nullptr && !lossShown(); }, 30'000))
        << agent_->out();
    EXPECT_EQ(pinDialogs_, 1);
    EXPECT_TRUE(dragMovesTheRemotePointer());

    stopAgent();
    QAbstractButton* back = nullptr;
    for (auto* button : pad()->findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("Назад")) {
            back = button;
        }
    }
    ASSERT_NE(back, nullptr);
    const QPoint at = back->mapToGlobal(back->rect().center());
    mouse_->move_to(at.x(), at.y());
    mouse_->click(1);
    Heartbeat heartbeat;
    heartbeat.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return homeShown(); }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return session()->state() == RemoteSession::State::Idle; }, 5000));
    const qint64 longest = heartbeat.stop();
    std::printf("longest stall of the interface thread while leaving: %lld ms\n",
                static_cast<long long>(longest));
    EXPECT_LT(longest, 100);
}

// All packets dropped, nothing closed: the pad shows the loss within about three seconds, and
// carries on when the link comes back within the window.
TEST_F(SessionEndToEndTest, ASilentNetworkLossIsShownAndOutlived) {
    startProgram(30s);
    ASSERT_TRUE(openPad()) << agent_->out();
    ASSERT_TRUE(there_->run(std::string("ip link set ") + kAgentLink + " down"));
    QElapsedTimer sinceCut;
    sinceCut.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lossShown(); }, 10'000));
    const qint64 shownAfter = sinceCut.elapsed();
    std::printf("silent loss shown %lld ms after the link went down\n",
                static_cast<long long>(shownAfter));
    EXPECT_LE(shownAfter, 3500);
    ASSERT_TRUE(there_->run(std::string("ip link set ") + kAgentLink + " up"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pad() != nullptr && !lossShown(); }, 30'000))
        << agent_->out();
    EXPECT_TRUE(dragMovesTheRemotePointer());
}

// A controller killed while it holds a button down leaves nothing held on the agent's display
// once its session ends there.
TEST_F(SessionEndToEndTest, AKilledControllerLeavesNoButtonHeld) {
    const std::vector<std::string> args = {VELTO_CLI_PATH, "--data-dir", dirs_ / "cli", "connect",
                                           kAgentAddr,     "--pin",      "123456"};
    auto controller =
        here_
            ->spawn([&] {
                return std::make_unique<ChildProcess>(
                    args, std::vector<std::string>{std::string("VELTO_IDLE_TIMEOUT_MS=") +
                                                   kIdleTimeoutMs});
            })
            .get();
    ASSERT_TRUE(agent_->wait_for_output("controller: ", 20s)) << agent_->out() << controller->err();
    ASSERT_TRUE(controller->write_input(R"({"t":"Down","button":"left"})"
                                        "\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer_->pointer().held == 1; }, 10'000))
        << agent_->out();
    controller->send_signal(SIGKILL);
    ASSERT_TRUE(controller->wait_exit(10s).has_value());
    ASSERT_TRUE(agent_->wait_for_output("controller: none", 10s)) << agent_->out();
    EXPECT_TRUE(QTest::qWaitFor([&] { return observer_->pointer().held == 0; }, 5000))
        << "held " << observer_->pointer().held;
}

} // namespace
} // namespace velto::app
