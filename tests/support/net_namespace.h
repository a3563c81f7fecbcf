#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>

namespace velto::testing {

// A private network namespace with only loopback up, for tests that broadcast. A thread of this
// process stays parked inside it, so `ip link set DEV netns <tid()>` can move links into it;
// the namespace (with every link in it) disappears when the object and all threads using it
// are gone, also when a test fails or the process dies. Nothing is registered under
// /run/netns, so concurrent test processes cannot collide.
class NetNamespace {
  public:
    // A fresh namespace, or nothing with the reason in `error` (for example when the process
    // lacks the privilege to create namespaces).
    static std::unique_ptr<NetNamespace> create(std::string& error);

    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    pid_t tid() const { return tid_; }

    // Runs `fn` on a new thread that has entered this namespace; sockets it opens live here.
    template <class Fn> auto spawn(Fn fn) {
        return std::async(std::launch::async, [this, fn = std::move(fn)]() mutable {
            enter();
            return fn();
        });
    }

    // Runs a shell command inside the namespace; true when it exits with status 0.
    bool run(const std::string& command);

  private:
    NetNamespace() = default;
    // Moves the calling thread into the namespace (throws on failure).
    void enter() const;

    std::thread parked_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Set by the destructor to let the parked thread leave.
    bool leaving_ = false;
    // Keeps the namespace reachable for setns() independently of the parked thread.
    int fd_ = -1;
    pid_t tid_ = 0;
};

// Joins two namespaces with a veth pair on a /24 test subnet: `left_name` with address
// `left_cidr` in `left`, `right_name` with `right_cidr` in `right`. Waits until both ends carry
// traffic. Returns false if any step failed.
bool link_namespaces(NetNamespace& left,
                     const std::string& left_name,
                     const std::string& left_cidr,
                     NetNamespace& right,
                     const std::string& right_name,
                     const std::string& right_cidr);

} // namespace velto::testing
