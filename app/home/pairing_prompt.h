#pragma once

#include "velto_ffi/velto_agent.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velto::app {

// What the PIN dialog tells the person about the computer it pairs with.
struct PinPrompt {
    // The computer's name as listed (or as typed).
    QString name;
    // The short key of the certificate it presented; empty when it presented none.
    QString key = {};
    // Set when this device already trusts that computer, by this address or by this name,
    // under another key: the name it is trusted under.
    std::optional<QString> replacing = std::nullopt;
};

// The prompt for a connect answer that asks for a PIN. `trusted` is the trust list (empty
// when it could not be read): a trusted agent of the same name under another fingerprint
// counts as a changed key, as does the core's own finding by address (`known_fp`).
PinPrompt
pinPrompt(const VeltoAgent& agent, const QJsonObject& answer, const QList<QJsonObject>& trusted);

// The core found this address trusted under another key.
bool knowsChangedKey(const QJsonObject& answer);

// The computer speaks only the older, weaker pairing: the core said so with its request for
// a PIN, or refused to send the older proof without consent.
bool wantsLegacyPairing(const QJsonObject& answer);

} // namespace velto::app
