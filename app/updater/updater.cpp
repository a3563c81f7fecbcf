#include "updater/updater.h"

#include "updater/archive_download.h"
#include "updater/bundle.h"
#include "updater/install_script.h"
#include "updater/manifest.h"
#include "updater/signature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

namespace velto::app {
namespace {

// The manifest request gives up after this long without progress.
constexpr int kManifestTimeoutMs = 8'000;
// A manifest is a few hundred bytes; a server sending more is not read to the end.
constexpr qint64 kMaxManifestSize = 1024 * 1024;
// Time for the last events to go out before the program ends for the install script.
constexpr int kExitDelayMs = 300;

} // namespace

Updater::Updater(UpdaterDeps deps) : deps_(std::move(deps)) {}

void Updater::checkUpdate(QObject* receiver, std::function<void(std::optional<UpdateInfo>)> done) {
    QPointer<QObject> guard(receiver);
    auto answer = [guard, done = std::move(done)](const std::optional<UpdateInfo>& update) {
        if (guard) {
            done(update);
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
    const QUrl url(base + QStringLiteral("/downloads/velto-latest.json?_=") +
                   QString::number(lastQuery_));
    QNetworkRequest request(url);
    request.setTransferTimeout(kManifestTimeoutMs);
    if (deps_.ssl) {
        request.setSslConfiguration(*deps_.ssl);
    }
    QNetworkReply* reply = deps_.network->get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received > kMaxManifestSize) {
            reply->abort();
        }
    });
    const int currentBuild = deps_.currentBuild;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer, currentBuild] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            answer({});
            return;
        }
        answer(parseManifest(reply->readAll(), currentBuild));
    });
}

void Updater::applyUpdate(const UpdateInfo& update,
                          QObject* receiver,
                          std::function<void(double)> progress,
                          std::function<void()> failed) {
    QPointer<QObject> guard(receiver);
    auto onProgress = [guard, progress = std::move(progress)](double fraction) {
        if (guard) {
            progress(fraction);
        }
    };
    auto onFailed = [guard, failed = std::move(failed)] {
        if (guard) {
            failed();
        }
    };
    if (deps_.dataDir.isEmpty() || deps_.network == nullptr || !QDir().mkpath(deps_.dataDir)) {
        QTimer::singleShot(0, [this, update, onFailed] { _fallback(update, onFailed); });
        return;
    }
    const QString archivePath =
        QDir(deps_.dataDir).filePath(QStringLiteral("velto-update-%1.tar.gz").arg(update.build));
    ArchiveDownload::start(*deps_.network, QUrl(update.url), archivePath, deps_.ssl,
                           std::move(onProgress),
                           [this, update, archivePath, onFailed](const QString& error) {
                               if (!error.isEmpty()) {
                                   QFile::remove(archivePath);
                                   _fallback(update, onFailed);
                                   return;
                               }
                               _install(update, archivePath, onFailed);
                           });
}

void Updater::_install(const UpdateInfo& update,
                       const QString& archivePath,
                       const std::function<void()>& failed) {
    // Nothing unverified is ever unpacked, and a refused archive is not handed to the browser
    // either.
    if (!verifyArchive(deps_.releaseKey, update.build, archivePath, update.signature)) {
        QFile::remove(archivePath);
        failed();
        return;
    }
    const std::optional<QString> installDir = selfContainedInstallDir(deps_.executablePath);
    // The swap renames the install directory inside its parent.
    if (!installDir || !QFileInfo(QFileInfo(*installDir).absolutePath()).isWritable()) {
        QFile::remove(archivePath);
        _fallback(update, failed);
        return;
    }

    const QString scriptPath = QDir(deps_.dataDir).filePath(QStringLiteral("velto-update.sh"));
    QSaveFile script(scriptPath);
    const InstallPlan plan{.oldPid = deps_.processId,
                           .archivePath = QFileInfo(archivePath).absoluteFilePath(),
                           .installDir = *installDir,
                           .build = update.build};
    const QByteArray text = installScript(plan).toUtf8();
    const bool written =
        script.open(QIODevice::WriteOnly) && script.write(text) == text.size() && script.commit() &&
        QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    if (!written || !deps_.startDetached(QStringLiteral("bash"), {scriptPath})) {
        QFile::remove(archivePath);
        _fallback(update, failed);
        return;
    }
    QTimer::singleShot(kExitDelayMs, [exit = deps_.exitProcess] { exit(0); });
}

void Updater::_fallback(const UpdateInfo& update, const std::function<void()>& failed) {
    deps_.openUrl(QUrl(update.url));
    failed();
}

} // namespace velto::app
