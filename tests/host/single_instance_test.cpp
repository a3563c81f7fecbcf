// One program per user: the lock and socket in a private directory, real processes on both
// sides of the socket.
#include "single_instance.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

fs::perms permissions(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// Another program that holds the lock in `dir` and, after `delay`, listens on the socket
// beside it as `uid`; it passes on what it reads from the first start that connects.
class OtherInstance {
  public:
    // Two pipes join parent and child: ready tells that the lock is taken, heard_ carries what a
    // start sent. The child binds the socket before it gives up its user, since the directory may
    // be closed to uid, and changes the group before the user because afterwards it would lack the
    // right to.
    OtherInstance(const fs::path& dir, uid_t uid, useconds_t delay) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(heard_) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only plain system calls in the child of a threaded process.
            const int lock = ::open((dir / "velto.lock").c_str(), O_RDWR | O_CREAT, 0600);
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, (dir / "velto.socket").c_str(),
                         sizeof address.sun_path - 1);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || server < 0) {
                ::_exit(1);
            }
            (void)::write(ready[1], "r", 1);
            ::usleep(delay);
            // The peer's credentials are those it listens with.
            if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
                ::listen(server, 4) != 0) {
                ::_exit(2);
            }
            // One connection and one read are all it serves; a start that connects and closes
            // without writing gives a got of 0, and nothing is passed on.
            const int peer = ::accept(server, nullptr, nullptr);
            char buffer[64];
            const ssize_t got = peer < 0 ? 0 : ::read(peer, buffer, sizeof buffer);
            if (got > 0) {
                (void)::write(heard_[1], buffer, static_cast<size_t>(got));
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(heard_[1]);
        char byte = 0;
        // The parent has closed its own write end, so a child that exits before taking the lock
        // makes read return 0 here and not block.
        const bool locked = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!locked) {
            throw std::runtime_error("the other instance did not start");
        }
    }
    // The child may still be waiting in accept, so it is killed before it is waited for; waitpid
    // then clears the zombie.
    ~OtherInstance() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(heard_[0]);
    }

    // What the first start that connected wrote, once it has closed the connection.
    std::string heard() {
        // The end of the pipe comes when the child exits, which it does after serving one
        // connection. Some start must therefore have connected, or this goes on waiting.
        std::string text;
        char buffer[64];
        for (ssize_t got; (got = ::read(heard_[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

  private:
    pid_t pid_ = -1;
    int heard_[2] = {-1, -1};
};

TEST(SingleInstanceTest, FirstStartAnswersAndALaterOneHandsOverSoTheFirstShowsItself) {
    TempDir base;
    const fs::path dir = base / "velto";
    SingleInstance first(qpath(dir));
    ASSERT_EQ(first.claim(), SingleInstance::Start::first);
    EXPECT_EQ(permissions(dir), fs::perms::owner_all);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(qpath(dir));
    EXPECT_EQ(second.claim(), SingleInstance::Start::handedOver);
    // wait runs the event loop for at most 5000 ms and counts only signals that arrive meanwhile.
    // Both instances live in this thread, so the signal is expected here and not during
    // second.claim().
    EXPECT_TRUE(shown.wait(5000));

    // Once the first is gone, the next start is first again.
    first.close();
    SingleInstance third(qpath(dir));
    EXPECT_EQ(third.claim(), SingleInstance::Start::first);
}

TEST(SingleInstanceTest, AStartWaitsForAFirstThatHoldsTheLockButDoesNotListenYet) {
    TempDir base;
    const fs::path dir = base / "velto";
    // The directory has to exist and be private beforehand: the child opens its lock file in it,
    // and claim would not use one that is open to others.
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    // Holds the lock for 300000 microseconds, 0.3 s, before it listens. The constructor returns
    // once the lock is held, so the claim below meets a taken lock and a socket nobody answers
    // yet.
    OtherInstance starting(dir, ::geteuid(), 300'000);

    SingleInstance second(qpath(dir));
    EXPECT_EQ(second.claim(), SingleInstance::Start::handedOver);
    EXPECT_EQ(starting.heard(), "show\n");
}

// Two starts released at the same instant, over and over: the lock lets exactly one be first
// and the other hand over to it, however their steps interleave.
TEST(SingleInstanceTest, OfTwoStartsMadeAtTheSameMomentExactlyOneRuns) {
    using namespace std::chrono_literals;
    TempDir base;
    const std::string dir = (base / "velto").string();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        testing::ChildProcess a({PROBE_PATH, dir});
        testing::ChildProcess b({PROBE_PATH, dir});
        ASSERT_TRUE(a.wait_for_output("ready\n", 10s) && b.wait_for_output("ready\n", 10s));
        // Both processes are up and waiting on input before either is released, so process
        // start-up does not decide the race.
        a.write_input("go\n");
        b.write_input("go\n");
        // The line after "ready".
        const std::size_t ready = std::string_view("ready\n").size();
        // The search starts at offset 6, past "ready\n", so the line break found is the one that
        // ends the outcome; substr(6) then gives "first\n" or "handedOver\n".
        ASSERT_TRUE(a.wait_for_output("\n", 10s, ready) && b.wait_for_output("\n", 10s, ready));
        std::vector<std::string> outcomes = {a.out().substr(ready), b.out().substr(ready)};
        std::sort(outcomes.begin(), outcomes.end());
        EXPECT_EQ(outcomes, (std::vector<std::string>{"first\n", "handedOver\n"}));
        // The first one holds on until its input ends. Closing comes after both outcomes are in,
        // or the other could find the lock free, and it lets both exit before the next round uses
        // the same directory.
        a.close_input();
        b.close_input();
        EXPECT_EQ(a.wait_exit(10s), 0);
        EXPECT_EQ(b.wait_exit(10s), 0);
    }
}

// Another user's program on the socket could keep every start from running: it is not asked.
TEST(SingleInstanceTest, ASocketListenedOnByAnotherUserIsIgnoredAndTheProgramRuns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    TempDir base;
    const fs::path dir = base / "velto";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    OtherInstance squatter(dir, 65534, 0);

    SingleInstance start(qpath(dir));
    EXPECT_EQ(start.claim(), SingleInstance::Start::unguarded);
    // heard returns once the connection has ended, so an empty text means that the start
    // connected, did not send its request and went away.
    EXPECT_EQ(squatter.heard(), "");
}

struct DirectoryCase {
    const char* label;
    // Makes what lies at the path before the program starts.
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    bool needsRoot = false;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.label;
}

class UnfitDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

// Whoever else can enter the directory could answer in the program's place.
TEST_P(UnfitDirectoryTest, IsLeftAsItIsAndTheProgramRunsAlone) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory away";
    }
    TempDir base;
    const fs::path dir = base / "velto";
    GetParam().make(dir, base / "elsewhere");
    // symlink_status does not follow links, so for a_link_to_a_private_directory this records the
    // link, and replacing it with a directory would show.
    const auto before = fs::symlink_status(dir);

    SingleInstance start(qpath(dir));
    EXPECT_EQ(start.claim(), SingleInstance::Start::unguarded);
    EXPECT_EQ(fs::symlink_status(dir).permissions(), before.permissions());
    EXPECT_EQ(fs::symlink_status(dir).type(), before.type());
    // For the link case this path reaches into elsewhere, so it also shows that no lock file was
    // created in the target.
    EXPECT_FALSE(fs::exists(dir / "velto.lock"));
}

// Sets the permissions in a second step because create_directory is subject to the file-creation
// mask: with 022 it would leave 0755.
void privateDirectory(const fs::path& path) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all);
}

// The modes are 0777 for open_to_others and 0700 plus 050, that is 0750, for
// readable_by_the_group: letting the group read and enter is enough to be refused. The link points
// to a directory that is private itself, so the link is what is refused.
INSTANTIATE_TEST_SUITE_P(
    Table,
    UnfitDirectoryTest,
    ::testing::Values(DirectoryCase{"open_to_others",
                                    [](const fs::path& at, const fs::path&) {
                                        fs::create_directory(at);
                                        fs::permissions(at, fs::perms::all);
                                    }},
                      DirectoryCase{"readable_by_the_group",
                                    [](const fs::path& at, const fs::path&) {
                                        privateDirectory(at);
                                        fs::permissions(
                                            at, fs::perms::group_read | fs::perms::group_exec,
                                            fs::perm_options::add);
                                    }},
                      DirectoryCase{"owned_by_another_user",
                                    [](const fs::path& at, const fs::path&) {
                                        privateDirectory(at);
                                        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                                    },
                                    true},
                      DirectoryCase{"a_link_to_a_private_directory",
                                    [](const fs::path& at, const fs::path& elsewhere) {
                                        privateDirectory(elsewhere);
                                        fs::create_directory_symlink(elsewhere, at);
                                    }},
                      DirectoryCase{"a_file",
                                    [](const fs::path& at, const fs::path&) {
                                        QFile file(qpath(at));
                                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                    }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SingleInstanceTest, WithoutRuntimeDirectoryTheDataDirectoryHoldsIt) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(SingleInstance::defaultDirectory("/home/u/.local/share/velto"),
              "/run/user/1000/velto");
    // A relative path is treated as if the variable were not set; it would depend on the working
    // directory.
    qputenv("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(SingleInstance::defaultDirectory("/home/u/.local/share/velto"),
              "/home/u/.local/share/velto/instance");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultDirectory("/home/u/.local/share/velto"),
              "/home/u/.local/share/velto/instance");
    qputenv("XDG_RUNTIME_DIR", runtime);
}

// Without a home there is nowhere sensible for keys and settings: the working directory would
// do only by accident.
TEST(VeltoProgramTest, WithoutAHomeDirectorySaysSoAndStopsWritingNothing) {
    const TempDir here;
    // env changes into an empty directory with -C and removes the variables that could name a
    // place for the data, so a file written to the working directory by accident would show up
    // there. The offscreen platform lets Qt start without a display.
    const auto result = testing::run_process(
        {"env", "-C", here.path().string(), "-u", "HOME", "-u", "XDG_DATA_HOME", "-u",
         "XDG_CONFIG_HOME", "-u", "VELTO_HOME", "QT_QPA_PLATFORM=offscreen", VELTO_PATH});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "velto: не задан домашний каталог (HOME): ключи и настройки некуда "
                          "сохранить. Задайте HOME или XDG_DATA_HOME.\n");
    EXPECT_TRUE(fs::is_empty(here.path()));
}

} // namespace
} // namespace velto::host
