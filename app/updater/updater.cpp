/*
 * Finds a newer build through a signed manifest and replaces a self-contained install with it. A
 * check fetches the manifest, judges it against a copied set of rules and answers with an offer, a
 * refusal or nothing. Applying an offer tests the install's place and helper first, then downloads
 * the archive, verifies it and gives it to a script started just before the program exits. When a
 * step other than verification fails, the fallback tries the browser and then reports the failure.
 * Callbacks are dropped once their receiver is gone.
 */
#include "updater/updater.h"

#include "updater/archive_download.h"
#include "updater/bundle.h"
#include "updater/install_place.h"
#include "updater/install_script.h"
#include "updater/manifest.h"
#include "updater/seen_manifest.h"
#include "updater/signature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

namespace velto::app {
namespace {

// The manifest request gives up after this long without progress.
constexpr int kManifestTimeoutMs = 8'000;
// A manifest is a few hundred bytes; a server sending more is not read to the end.
constexpr qint64 kMaxManifestSize = 1024 * 1024;
// Time for the last events to go out before the program ends for the install script.
constexpr int kExitDelayMs = 300;

// An archive address that may be downloaded and handed to the browser: https, or for tests
// plain http on a loopback address.
bool safeAddress(const QString& text, bool allowLoopbackHttp) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") &&
           QHostAddress(url.host()).isLoopback();
}

// What a check needs once the answer is in, copied so the answer never reaches back into the
// updater.
struct CheckRules {
    QByteArray releaseKey;
    int currentBuild = 0;
    // Empty: no record of the newest manifest is kept.
    QString seenPath;
    bool allowLoopbackHttp = false;
};

UpdateCheck refusedFor(ManifestRefusal refusal) {
    return {.update = std::nullopt, .refused = refusal};
}

UpdateFailure failureOf(UpdateFailure::Reason reason, const QString& detail = {}) {
    return {.reason = reason, .detail = detail, .openedInBrowser = false};
}

// The signature is checked before parsing, so the parser is given nothing unsigned. A signed text
// that does not parse counts as no update, not as a refusal.
UpdateCheck judgeManifest(const QByteArray& served, const CheckRules& rules) {
    const std::optional<QByteArray> text = openSignedManifest(served, rules.releaseKey);
    if (!text) {
        return refusedFor(ManifestRefusal::Unverified);
    }
    const std::optional<Manifest> manifest = parseManifest(*text);
    if (!manifest) {
        return {};
    }
    // The manifest is recorded before its build and address are looked at, so one that offers
    // nothing still counts as seen when later manifests are judged. With no record yet, it passes
    // and becomes the record.
    if (!rules.seenPath.isEmpty()) {
        const SeenManifest current{manifest->build, manifest->made};
        const std::optional<SeenManifest> seen = readSeenManifest(rules.seenPath);
        if (seen && isOlder(current, *seen)) {
            return refusedFor(ManifestRefusal::Replayed);
        }
        // Unwritten, the record stays as it was: the next check tries again.
        writeSeenManifest(rules.seenPath, current);
    }
    // An equal build is not newer: running 12, a manifest for 12 gives an empty answer and one for
    // 13 goes on to the address test.
    if (manifest->build <= rules.currentBuild || manifest->url.isEmpty()) {
        return {};
    }
    if (!safeAddress(manifest->url, rules.allowLoopbackHttp)) {
        return refusedFor(ManifestRefusal::InsecureAddress);
    }
    return {.update = UpdateInfo{.version = manifest->version,
                                 .build = manifest->build,
                                 .notes = manifest->notes,
                                 .url = manifest->url,
                                 .signature = manifest->signature},
            .refused = std::nullopt};
}

// Why this install cannot replace itself, or nothing when it can.
std::optional<UpdateFailure::Reason> placeProblem(InstallPlace place) {
    // A value that matches no case ends as NotSelfContained, so a place added later is refused
    // until it gets a case here.
    switch (place) {
    case InstallPlace::Private:
        return std::nullopt;
    case InstallPlace::OthersCanWrite:
        return UpdateFailure::Reason::OthersCanWrite;
    case InstallPlace::NotOwned:
        return UpdateFailure::Reason::NotOwned;
    case InstallPlace::NotWritable:
        return UpdateFailure::Reason::NotWritable;
    case InstallPlace::Missing:
        break;
    }
    return UpdateFailure::Reason::NotSelfContained;
}

// The install's own velto-swap, when only this user can change it.
bool usableHelper(const QString& path) {
    // lstat describes a symbolic link itself and does not follow it, so a link named velto-swap
    // fails the regular-file test whatever it points to.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ownedPrivately(st) && (st.st_mode & S_IXUSR) != 0;
}

} // namespace

Updater::Updater(UpdaterDeps deps) : deps_(std::move(deps)) {}

// The reply's handlers hold copies of the rules and the callback and do not touch the updater. The
// exit without a request is queued on the event loop, so `done` does not run inside this call
// there either.
void Updater::checkUpdate(QObject* receiver, std::function<void(UpdateCheck)> done) {
    QPointer<QObject> guard(receiver);
    auto answer = [guard, done = std::move(done)](const UpdateCheck& check) {
        if (guard) {
            done(check);
        }
    };
    QString base = deps_.baseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (base.isEmpty() || deps_.network == nullptr) {
        QTimer::singleShot(0, [answer] { answer({}); });
        return;
    }
    // A fresh query each time, so no cache between us and the server answers for it.
    lastQuery_ = std::max(QDateTime::currentMSecsSinceEpoch(), lastQuery_ + 1);
    // With a last value of 1000, a clock at 1000 or set back to 900 gives 1001, and a clock at
    // 5000 gives 5000.
    const QUrl url(base + QStringLiteral("/downloads/velto-latest.json?_=") +
                   QString::number(lastQuery_));
    QNetworkRequest request(url);
    request.setTransferTimeout(kManifestTimeoutMs);
    if (deps_.ssl) {
        request.setSslConfiguration(*deps_.ssl);
    }
    QNetworkReply* reply = deps_.network->get(request);
    // Aborting makes the reply finish with an error, so an oversized answer ends like a failed
    // request and is never judged.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received > kMaxManifestSize) {
            reply->abort();
        }
    });
    const CheckRules rules{
        .releaseKey = deps_.releaseKey,
        .currentBuild = deps_.currentBuild,
        .seenPath = deps_.dataDir.isEmpty()
                        ? QString()
                        : QDir(deps_.dataDir).filePath(QStringLiteral("update-seen.json")),
        .allowLoopbackHttp = deps_.allowLoopbackHttp};
    // This runs inside one of the reply's own signals, so the reply is freed later, from the event
    // loop. A network error or a status other than 200 gives the same empty answer as being up to
    // date.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer, rules] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            answer({});
            return;
        }
        answer(judgeManifest(reply->readAll(), rules));
    });
}

// There is no success callback: once the install script has started, the program exits. `update`
// is copied into the queued and download callbacks because the caller's reference may be gone by
// the time they run.
void Updater::applyUpdate(const UpdateInfo& update,
                          QObject* receiver,
                          std::function<void(double)> progress,
                          std::function<void(UpdateFailure)> failed) {
    QPointer<QObject> guard(receiver);
    auto onProgress = [guard, progress = std::move(progress)](double fraction) {
        if (guard) {
            progress(fraction);
        }
    };
    auto onFailed = [guard, failed = std::move(failed)](const UpdateFailure& failure) {
        if (guard) {
            failed(failure);
        }
    };
    // Answered from the event loop, like every other outcome.
    auto fail = [this, update, onFailed](UpdateFailure failure) {
        QTimer::singleShot(
            0, [this, update, onFailed, failure] { _fallback(update, failure, onFailed); });
    };
    // Whether this copy can replace itself is known before anything is downloaded.
    const std::optional<QString> installDir = selfContainedInstallDir(deps_.executablePath);
    if (!installDir) {
        fail(failureOf(UpdateFailure::Reason::NotSelfContained));
        return;
    }
    if (const auto problem =
            placeProblem(judgeInstallPlace(QFile::encodeName(*installDir).toStdString()))) {
        fail(failureOf(*problem, *installDir));
        return;
    }
    if (!usableHelper(QDir(*installDir).filePath(QLatin1String(kSwapHelper)))) {
        fail(failureOf(UpdateFailure::Reason::Install, QStringLiteral("velto-swap is missing")));
        return;
    }
    if (deps_.network == nullptr || deps_.dataDir.isEmpty()) {
        fail(failureOf(UpdateFailure::Reason::Download, QStringLiteral("no data directory")));
        return;
    }
    QDir().mkpath(deps_.dataDir);
    const QString archivePath =
        QDir(deps_.dataDir).filePath(QStringLiteral("velto-update-%1.tar.gz").arg(update.build));
    ArchiveDownload::start(*deps_.network, QUrl(update.url), archivePath, deps_.maxArchiveSize,
                           deps_.ssl, std::move(onProgress),
                           [this, update, archivePath, installDir = *installDir,
                            onFailed](const DownloadResult& result) {
                               // An empty error text marks success. Otherwise whatever was saved
                               // is removed before the fallback runs.
                               if (!result.error.isEmpty()) {
                                   QFile::remove(archivePath);
                                   _fallback(update,
                                             failureOf(result.tooLarge
                                                           ? UpdateFailure::Reason::TooLarge
                                                           : UpdateFailure::Reason::Download,
                                                       result.error),
                                             onFailed);
                                   return;
                               }
                               _install(update, archivePath, result.sha512, installDir, onFailed);
                           });
}

// The signed message is built from the build number and the digest of the downloaded file, so a
// signature made for another build does not fit. Each failure here removes the archive before it
// is reported.
void Updater::_install(const UpdateInfo& update,
                       const QString& archivePath,
                       const QByteArray& sha512,
                       const QString& installDir,
                       const std::function<void(UpdateFailure)>& failed) {
    // Nothing unverified is ever unpacked, and a refused archive is not handed to the browser
    // either.
    if (!verifySignature(deps_.releaseKey, archiveMessage(update.build, sha512),
                         update.signature)) {
        QFile::remove(archivePath);
        failed(failureOf(UpdateFailure::Reason::Signature));
        return;
    }
    const QString scriptPath = QDir(deps_.dataDir).filePath(QStringLiteral("velto-update.sh"));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or short write
    // leaves an earlier script as it was and bash never gets half a script.
    QSaveFile script(scriptPath);
    const InstallPlan plan{.oldPid = deps_.processId,
                           .archivePath = QFileInfo(archivePath).absoluteFilePath(),
                           .installDir = installDir,
                           .build = update.build,
                           .swapHelper = QDir(installDir).filePath(QLatin1String(kSwapHelper))};
    const QByteArray text = installScript(plan).toUtf8();
    const bool written =
        script.open(QIODevice::WriteOnly) && script.write(text) == text.size() && script.commit() &&
        QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    if (!written) {
        QFile::remove(archivePath);
        _fallback(update, failureOf(UpdateFailure::Reason::Install, script.errorString()), failed);
        return;
    }
    if (!deps_.startDetached(QStringLiteral("bash"), {scriptPath})) {
        QFile::remove(archivePath);
        _fallback(
            update,
            failureOf(UpdateFailure::Reason::Install, QStringLiteral("bash could not be started")),
            failed);
        return;
    }
    // The script waits for the process id in its plan, so the update goes on only after this exit.
    // The exit function is copied, which frees the timer from the updater's lifetime.
    QTimer::singleShot(kExitDelayMs, [exit = deps_.exitProcess] { exit(0); });
}

void Updater::_fallback(const UpdateInfo& update,
                        UpdateFailure failure,
                        const std::function<void(UpdateFailure)>& failed) {
    // The address is tested again because `update` comes from the caller. If it fails the test, no
    // browser is opened and the failure is still reported, with its flag left false.
    if (safeAddress(update.url, deps_.allowLoopbackHttp)) {
        deps_.openUrl(QUrl(update.url));
        failure.openedInBrowser = true;
    }
    failed(failure);
}

} // namespace velto::app
