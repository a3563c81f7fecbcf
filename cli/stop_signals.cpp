/*
 * The constructor blocks a set of signals and opens a descriptor for that same set; take reads one
 * record from it, and wait polls before it takes.
 */
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace velto::cli {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    const sigset_t set = stop_set();
    // Blocking comes first: a signal that is not blocked would still trigger its default action
    // despite the descriptor. The call returns its error instead of setting errno.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "signalfd");
    }
}

StopSignals::~StopSignals() {
    ::close(fd_);
}

std::optional<int> StopSignals::take() const {
    signalfd_siginfo info{};
    // The descriptor does not block, so with no signal pending the read fails and the answer is
    // nothing.
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    return static_cast<int>(info.ssi_signo);
}

std::optional<int> StopSignals::wait(std::chrono::milliseconds timeout) const {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    return ready > 0 ? take() : std::nullopt;
}

} // namespace velto::cli
