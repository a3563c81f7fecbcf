/*
 * Assembles an Updater from the build's constants, the environment and the desktop's services.
 */
#include "updater/system_updater.h"

#include "build_info.h"
#include "update_config.h"
#include "updater/release_key.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

namespace velto::app {

std::unique_ptr<Updater> makeSystemUpdater(QNetworkAccessManager& network,
                                           const QString& dataDir,
                                           const QString& executablePath,
                                           std::function<void(int)> exitProcess) {
    // A variable that is set but empty still replaces the built-in address, because only its
    // presence is tested.
    const QString baseUrl = qEnvironmentVariableIsSet("VELTO_UPDATE_URL")
                                ? qEnvironmentVariable("VELTO_UPDATE_URL")
                                : QString::fromUtf8(kUpdateUrl);
    // A release key that cannot be parsed arrives as an empty array, with which verifySignature
    // refuses every signature. An empty `ssl` means no TLS configuration is supplied from here.
    return std::make_unique<Updater>(UpdaterDeps{
        .network = &network,
        .baseUrl = baseUrl,
        .releaseKey = parseReleaseKey(kReleasePublicKey),
        .currentBuild = kBuild,
        .dataDir = dataDir,
        .executablePath = executablePath,
        .processId = QCoreApplication::applicationPid(),
        .startDetached =
            [](const QString& program, const QStringList& arguments) {
                // A detached process outlives this one, which the install script needs because it
                // waits for this program to end.
                return QProcess::startDetached(program, arguments);
            },
        .openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); },
        .exitProcess = std::move(exitProcess),
        .ssl = std::nullopt,
    });
}

} // namespace velto::app
