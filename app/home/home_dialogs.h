#pragma once

#include "home/pairing_prompt.h"

#include <QString>

#include <optional>

class QWidget;

namespace velto::app {

class Velto;

// Asks for the PIN: "Сопряжение с «name»", the computer's short key to compare and, when its key
// changed, a warning above the field; the trimmed PIN, or nothing when cancelled.
std::optional<QString> askPin(QWidget* parent, const PinPrompt& prompt);

// Consent to the older, weaker pairing for this one attempt, "Отмена" by default: true when
// the person agreed.
bool askLegacyConsent(QWidget* parent, const QString& name);

// "Подключиться по адресу…": the typed address, or nothing when cancelled.
std::optional<QString> askAddress(QWidget* parent);

// The trusted devices dialog; returns when it is closed.
void openTrust(QWidget* parent, Velto& core);

// A fingerprint shortened for a row: its first and last digits.
QString shortFingerprint(const QString& fingerprint);

} // namespace velto::app
