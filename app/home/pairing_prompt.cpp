/*
 * Reads the core's connect answer and turns it into what the PIN dialog has to say. A changed key
 * is looked for first by address, as the core reports it, then by name in the trust list.
 */
#include "home/pairing_prompt.h"

#include "home/short_key.h"
#include "velto_ffi/core_error.h"

namespace velto::app {
namespace {

// A missing member, or one that is not a string, reads as empty.
QString member(const QJsonObject& object, const char* name) {
    return object.value(QLatin1String(name)).toString();
}

} // namespace

PinPrompt
pinPrompt(const VeltoAgent& agent, const QJsonObject& answer, const QList<QJsonObject>& trusted) {
    const QString presented = member(answer, "server_fp");
    PinPrompt prompt{agent.name, shortKey(presented), std::nullopt};
    if (knowsChangedKey(answer)) {
        prompt.replacing = member(answer, "known_name");
        return prompt;
    }
    // Without the presented key there is no other key to speak of.
    if (presented.isEmpty() || agent.name.isEmpty()) {
        return prompt;
    }
    for (const QJsonObject& peer : trusted) {
        if (member(peer, "role") == QLatin1String("agent") && member(peer, "name") == agent.name &&
            member(peer, "fingerprint") != presented) {
            prompt.replacing = agent.name;
            return prompt;
        }
    }
    return prompt;
}

bool knowsChangedKey(const QJsonObject& answer) {
    return !member(answer, "known_fp").isEmpty();
}

bool wantsLegacyPairing(const QJsonObject& answer) {
    const std::optional<CoreError> error = errorOf(answer);
    return answer.value(QLatin1String("legacy")).toBool() ||
           (error && error->code == core_codes::kLegacyPairing);
}

} // namespace velto::app
