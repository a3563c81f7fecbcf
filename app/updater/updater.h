#pragma once

#include "shell/update_service.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace velto::app {

// What the updater works with; the host fills it with the real facilities (makeSystemUpdater),
// tests with loopback servers, their own keys and fakes.
struct UpdaterDeps {
    // Used for the manifest and the archive; outlives the updater.
    QNetworkAccessManager* network = nullptr;
    // The download server's base address; empty: no checks (every check finds nothing).
    QString baseUrl;
    // Raw 32-byte Ed25519 release public key; empty: every update is refused.
    QByteArray releaseKey;
    // The running program's build; only newer builds are offered.
    int currentBuild = 0;
    // Where the archive and the install script are written.
    QString dataDir;
    // The running executable; decides whether this is a self-contained install.
    QString executablePath;
    // The running program's process id, which the install script waits for.
    qint64 processId = 0;
    // Starts a program detached; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Opens an address in the browser (the fallback); errors are ignored.
    std::function<void(const QUrl&)> openUrl;
    // Ends the program with the given status.
    std::function<void(int)> exitProcess;
    // TLS settings for both requests; nothing: the system's defaults.
    std::optional<QSslConfiguration> ssl;
};

// Finds newer builds on the download server and installs them over a self-contained install:
// the archive must carry a valid signature by the release key for the offered build before
// anything of it is unpacked.
class Updater : public UpdateService {
  public:
    explicit Updater(UpdaterDeps deps);

    void checkUpdate(QObject* receiver,
                     std::function<void(std::optional<UpdateInfo>)> done) override;
    void applyUpdate(const UpdateInfo& update,
                     QObject* receiver,
                     std::function<void(double)> progress,
                     std::function<void()> failed) override;

  private:
    // Verifies the downloaded archive and hands it to the install script, which takes over
    // once the program has exited.
    void _install(const UpdateInfo& update,
                  const QString& archivePath,
                  const std::function<void()>& failed);
    // The browser fallback for a release the updater cannot install itself.
    void _fallback(const UpdateInfo& update, const std::function<void()>& failed);

    UpdaterDeps deps_;
    // The last "?_=" value sent; each check sends a larger one, even within a millisecond.
    qint64 lastQuery_ = 0;
};

} // namespace velto::app
