/*
 * Creates private network namespaces and joins two of them with a veth pair. A helper thread
 * leaves the process's namespace for a new one, opens a descriptor to it and sleeps until the
 * destructor wakes it. Other threads enter through that descriptor, and shell commands inherit the
 * namespace from the thread that forks them.
 */
#include "support/net_namespace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace velto::testing {

std::unique_ptr<NetNamespace> NetNamespace::create(std::string& error) {
    std::unique_ptr<NetNamespace> ns(new NetNamespace());
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    NetNamespace* self = ns.get();
    ns->parked_ = std::thread([self, &started] {
        // Only this thread changes namespace; the rest of the process stays where it was.
        if (::unshare(CLONE_NEWNET) != 0) {
            started.set_value(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
            return;
        }
        // /proc/self would name the main thread's namespace, which has not changed.
        self->fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (self->fd_ < 0) {
            started.set_value(std::string("open own namespace: ") + std::strerror(errno));
            return;
        }
        self->tid_ = ::gettid();
        // An empty text means success. fd_ and tid_ must be set before this, because the creating
        // thread reads them without the mutex once the future is ready.
        started.set_value({});
        std::unique_lock lock(self->mutex_);
        // The flag is tested before sleeping, so a destructor that gets the lock first is not
        // missed.
        self->wake_.wait(lock, [self] { return self->leaving_; });
    });
    error = outcome.get();
    if (!error.empty()) {
        return nullptr;
    }
    if (!ns->run("ip link set lo up")) {
        error = "cannot bring up loopback in a new namespace";
        return nullptr;
    }
    return ns;
}

NetNamespace::~NetNamespace() {
    {
        std::lock_guard lock(mutex_);
        leaving_ = true;
    }
    wake_.notify_all();
    if (parked_.joinable()) {
        parked_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void NetNamespace::enter() const {
    if (::setns(fd_, CLONE_NEWNET) != 0) {
        throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    }
}

bool NetNamespace::run(const std::string& command) {
    // A child forked by a thread inside the namespace starts inside it too.
    // `ip` lives in sbin, which an unprivileged user's PATH may lack.
    const std::string quiet = "PATH=/usr/sbin:/sbin:$PATH; (" + command + ") >/dev/null 2>&1";
    // get() waits, so the reference to `quiet` stays valid. It also rethrows a failed enter(), in
    // which case run() throws instead of returning false.
    return spawn([&quiet] { return std::system(quiet.c_str()); }).get() == 0;
}

namespace {

// Makes up to 100 tries with 20 ms pauses, about 2 seconds plus the time `ip` takes, then exits
// with 1.
std::string wait_until_carrier(const std::string& link) {
    return "for i in $(seq 100); do ip link show dev " + link +
           " | grep -q LOWER_UP && exit 0; sleep 0.02; done; exit 1";
}

} // namespace

bool link_namespaces(NetNamespace& left,
                     const std::string& left_name,
                     const std::string& left_cidr,
                     NetNamespace& right,
                     const std::string& right_name,
                     const std::string& right_cidr) {
    // The peer is created on the left and moved by thread id before the right side configures it.
    // Both ends are set up before either wait, since a veth end has carrier only while its peer is
    // up too.
    return left.run("ip link add " + left_name + " type veth peer name " + right_name +
                    " && ip link set " + right_name + " netns " + std::to_string(right.tid()) +
                    " && ip addr add " + left_cidr + " brd + dev " + left_name +
                    " && ip link set " + left_name + " up") &&
           right.run("ip addr add " + right_cidr + " brd + dev " + right_name + " && ip link set " +
                     right_name + " up") &&
           left.run(wait_until_carrier(left_name)) && right.run(wait_until_carrier(right_name));
}

} // namespace velto::testing
