#pragma once

#include <string>
#include <sys/types.h>

namespace velto {

// An Xvfb started by the test itself, so the test can take it away under a client.
class PrivateXServer {
  public:
    // Starts Xvfb on a free display number; name() is empty when it did not start.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // The display name, e.g. ":3".
    const std::string& name() const { return name_; }

    // Ends the server and waits for it to exit.
    void stop();

  private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace velto
