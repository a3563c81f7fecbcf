#include "home/home_dialogs.h"

namespace velto::app {

std::optional<QString> askPin(QWidget*, const QString&) {
    return std::nullopt;
}

std::optional<QString> askAddress(QWidget*) {
    return std::nullopt;
}

void openTrust(QWidget*, Velto&) {}

QString shortFingerprint(const QString& fingerprint) {
    return fingerprint;
}

} // namespace velto::app
