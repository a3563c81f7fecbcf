#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velto::app {

// A failure reported by the core (or by the facade on its behalf). The program decides on
// `code`, never on the text: the text is the core's own detail, for the person to read.
struct CoreError {
    // One of the codes of velto_core.h, or the facade's own "unavailable" / "bad_response";
    // empty when the core gave none.
    QString code;
    // The core's message ("error"), possibly empty.
    QString detail;

    bool operator==(const CoreError&) const = default;
};

namespace core_codes {
// The facade's own codes: the library could not be loaded (or lacks the export), and an
// answer that could not be read.
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kBadResponse = QStringLiteral("bad_response");
inline const QString kPinRequired = QStringLiteral("pin_required");
inline const QString kLegacyPairing = QStringLiteral("legacy_pairing");
} // namespace core_codes

// The failure an answer carries: `ok` false or an `error` member. Nothing for a success.
std::optional<CoreError> errorOf(const QJsonObject& answer);

// The person's text for a code, in the program's language; empty for a code it does not know.
QString errorText(const QString& code);

// What the person reads: the text for the code, then the core's detail after a dash; only the
// detail when the code is unknown or missing.
QString describe(const CoreError& error);

} // namespace velto::app
