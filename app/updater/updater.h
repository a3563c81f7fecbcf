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

// No release comes near this; a server sending more is stopped there.
inline constexpr qint64 kMaxArchiveSize = qint64{512} * 1024 * 1024;

// What the updater works with; the host fills it with the real facilities (makeSystemUpdater),
// tests with loopback servers, their own keys and fakes.
struct UpdaterDeps {
    // Used for the manifest and the archive; outlives the updater.
    QNetworkAccessManager* network = nullptr;
    // The download server's base address; empty: no checks (every check finds nothing).
    QString baseUrl;
    // Raw 32-byte Ed25519 release public key; empty: no manifest is believed.
    QByteArray releaseKey;
    // The running program's build; only newer builds are offered.
    int currentBuild = 0;
    // Where the archive, the install script and the newest manifest seen are kept.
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
    // The largest archive downloaded.
    qint64 maxArchiveSize = kMaxArchiveSize;
    // Tests only: archive addresses over plain http on a loopback address count as safe.
    bool allowLoopbackHttp = false;
};

// Finds newer builds on the download server and installs them over a self-contained install.
// Nothing from a manifest is offered or opened unless the release key signed it and it is not
// older than one already seen; the archive must carry the release key's signature for the
// offered build before anything of it is unpacked.
class Updater : public UpdateService {
  public:
    explicit Updater(UpdaterDeps deps);

    void checkUpdate(QObject* receiver, std::function<void(UpdateCheck)> done) override;
    void applyUpdate(const UpdateInfo& update,
                     QObject* receiver,
                     std::function<void(double)> progress,
                     std::function<void(UpdateFailure)> failed) override;

  private:
    // Verifies the downloaded archive and hands it to the install script, which takes over
    // once the program has exited.
    void _install(const UpdateInfo& update,
                  const QString& archivePath,
                  const QByteArray& sha512,
                  const QString& installDir,
                  const std::function<void(UpdateFailure)>& failed);
    // The browser fallback for a release the updater cannot install itself: opens the
    // verified archive address (https only), then reports `failure`.
    void _fallback(const UpdateInfo& update,
                   UpdateFailure failure,
                   const std::function<void(UpdateFailure)>& failed);

    UpdaterDeps deps_;
    // The last "?_=" value sent; each check sends a larger one, even within a millisecond.
    qint64 lastQuery_ = 0;
};

} // namespace velto::app
