/*
 * Turns the choice of input into one object that the sessions of an agent run share. open() starts
 * a portal session if the portal was chosen and waits for its outcome. From then on the portal's
 * answers come from that session's current state, while the other kinds answer from what was
 * recorded when the choice was made.
 */
#include "input/agent_input.h"

#include "input/dry_run.h"
#include "input/portal_synthesizer.h"
#include "input/status_line.h"
#include "input/synth_sink.h"

namespace velto {

std::shared_ptr<AgentInput> AgentInput::open(const InputChoice& choice, AgentInputOptions options) {
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<AgentInput> input(new AgentInput(choice));
    const std::string name(input_name(choice.kind));
    if (choice.kind == InputKind::portal) {
        options.log->out("[input] ввод: portal — запрос разрешения у рабочего стола");
        input->portal_ = std::make_shared<PortalSession>(PortalSessionOptions{
            .restore_token_file = options.restore_token_file,
            .log = options.log,
            .consent_within = options.consent_within,
        });
        // The outcome is not looked at: a refused portal still gives an AgentInput, whose
        // problem() tells why and whose sinks are dry runs.
        input->portal_->wait_started();
    } else {
        options.log->out("[input] ввод: " + name +
                         (choice.problem ? " (" + *choice.problem + ")" : std::string()));
    }
    return input;
}

AgentInput::~AgentInput() {
    close();
}

bool AgentInput::live() const {
    if (portal_) {
        return portal_->state().phase == PortalState::Phase::active;
    }
    return choice_.kind == InputKind::x11 && choice_.display_opens;
}

std::optional<std::string> AgentInput::problem() const {
    if (portal_) {
        const PortalState state = portal_->state();
        if (state.phase == PortalState::Phase::failed) {
            return state.failure;
        }
        return std::nullopt;
    }
    return choice_.problem;
}

std::optional<std::uint32_t> AgentInput::portal_version() const {
    if (!portal_) {
        return std::nullopt;
    }
    const std::uint32_t version = portal_->state().version;
    // The session reports version 0 until it has read the property.
    return version == 0 ? std::nullopt : std::optional<std::uint32_t>(version);
}

std::unique_ptr<InputSink> AgentInput::make_sink(double sens) const {
    switch (choice_.kind) {
    case InputKind::x11:
        return best_sink(sens);
    case InputKind::portal:
        // Asked anew for each sink, so sessions that begin after the desktop revoked control get a
        // dry run.
        if (live()) {
            write_status_line(
                "[input] инъекция ввода через портал активна (sens=" + shortest_text(sens) + ")");
            return std::make_unique<SynthSink>(std::make_unique<PortalSynthesizer>(portal_), sens);
        }
        write_status_line("[input] портал недоступен — DRY-RUN");
        return std::make_unique<DryRun>();
    case InputKind::dry:
        break;
    }
    write_status_line("[input] synth недоступен — DRY-RUN");
    return std::make_unique<DryRun>();
}

void AgentInput::close() {
    if (portal_) {
        portal_->close();
    }
}

} // namespace velto
