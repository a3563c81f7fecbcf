#pragma once

#include "common/line_logger.h"
#include "input/input_choice.h"
#include "input/input_sink.h"
#include "input/portal_session.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velto {

struct AgentInputOptions {
    // Where the portal's restore token is kept, so that later switch-ons need no consent.
    std::filesystem::path restore_token_file;
    std::shared_ptr<LineLogger> log = standard_log();
    // How long the person may take to answer the desktop's consent dialog.
    std::chrono::milliseconds consent_within{180'000};
};

// The input of one run of the agent service: chosen when the service starts, shared by the
// sinks of all its sessions, closed when it stops. A portal session is opened once here, so
// the desktop asks for consent once per switch-on, not once per controller.
class AgentInput {
  public:
    // Opens the chosen input and logs which one is in use. For the portal this waits until
    // the desktop has answered (consent given or refused) or the portal failed.
    static std::shared_ptr<AgentInput> open(const InputChoice& choice, AgentInputOptions options);

    AgentInput(const AgentInput&) = delete;
    AgentInput& operator=(const AgentInput&) = delete;
    ~AgentInput();

    InputKind kind() const { return choice_.kind; }
    // Whether sessions get a sink that reaches the desktop (the portal may later be revoked).
    bool live() const;
    // Why input does not reach the desktop (now), nothing when it does.
    std::optional<std::string> problem() const;
    // The portal interface's version once the portal answered.
    std::optional<std::uint32_t> portal_version() const;

    // The sink of one session; writes a line saying what it is to standard output.
    std::unique_ptr<InputSink> make_sink(double sens) const;

    // Ends the portal session, after what the sinks queued has been sent. Call once no sink
    // is left.
    void close();

  private:
    explicit AgentInput(InputChoice choice) : choice_(std::move(choice)) {}

    InputChoice choice_;
    // Only with the portal.
    std::shared_ptr<PortalSession> portal_;
};

} // namespace velto
