/*
 * Launches Xvfb as a child process and learns which display it chose by reading a pipe. The
 * constructor blocks until a line arrives or the pipe closes, leaving the results in pid_ and
 * name_. stop(), which the destructor also runs, ends the child and reaps it.
 */
#include "private_x_server.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto {
namespace {

// Xvfb writes the display number it chose to this descriptor once it accepts clients.
constexpr int display_fd = 3;

} // namespace

PrivateXServer::PrivateXServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], display_fd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd_text = std::to_string(display_fd);
    const char* argv[] = {"Xvfb",    "-displayfd", fd_text.c_str(), "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24",    nullptr};
    const int spawned =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop would wait forever when Xvfb exits
    // without writing a number.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

PrivateXServer::~PrivateXServer() {
    stop();
}

void PrivateXServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // Forgetting the pid makes a later call, such as the destructor's after an explicit
        // stop(), do nothing.
        pid_ = -1;
    }
}

} // namespace velto
