#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace velto::app {

class Velto;

// `_askPin`: "Сопряжение с «name»"; the trimmed PIN, or nothing when cancelled.
std::optional<QString> askPin(QWidget* parent, const QString& name);

// "Подключиться по адресу…": the typed address, or nothing when cancelled.
std::optional<QString> askAddress(QWidget* parent);

// `_openTrust`: the trusted devices dialog; returns when it is closed.
void openTrust(QWidget* parent, Velto& core);

// `_shortFp`.
QString shortFingerprint(const QString& fingerprint);

} // namespace velto::app
