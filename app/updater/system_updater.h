#pragma once

#include "updater/updater.h"

#include <functional>
#include <memory>

namespace velto::app {

// The updater with the real facilities: this build's download server (or the one in
// VELTO_UPDATE_URL) and release key, detached processes and the desktop's browser.
// `exitProcess` ends the program the way the tray's "Закрыть" does.
std::unique_ptr<Updater> makeSystemUpdater(QNetworkAccessManager& network,
                                           const QString& dataDir,
                                           const QString& executablePath,
                                           std::function<void(int)> exitProcess);

} // namespace velto::app
