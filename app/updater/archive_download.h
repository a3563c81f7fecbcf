#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;

namespace velto::app {

// How a download ended.
struct DownloadResult {
    // Empty on success, else why it failed ("HTTP 404", the network's or the file's error).
    QString error;
    // The announced length or the bytes received passed the limit; the transfer was stopped
    // there.
    bool tooLarge = false;
    // On success, the SHA-512 of the bytes written.
    QByteArray sha512;
};

// One archive download: streams the body of a 200 answer into a file, hashing it on the way,
// and reports progress only when the server announced the length. Stops as soon as the
// announced length or the bytes received pass `maxSize`. Deletes itself when done.
class ArchiveDownload : public QObject {
    Q_OBJECT
  public:
    // `progress` gets fractions 0..1; `done` gets the result once.
    static void start(QNetworkAccessManager& network,
                      const QUrl& url,
                      const QString& destination,
                      qint64 maxSize,
                      const std::optional<QSslConfiguration>& ssl,
                      std::function<void(double)> progress,
                      std::function<void(DownloadResult)> done);

  private:
    ArchiveDownload(const QString& destination,
                    qint64 maxSize,
                    std::function<void(double)> progress,
                    std::function<void(DownloadResult)> done);
    void _checkLength();
    void _receive();
    void _finish();
    void _stop();
    int _status() const;

    QFile file_;
    QPointer<QNetworkReply> reply_;
    qint64 maxSize_;
    std::function<void(double)> progress_;
    std::function<void(DownloadResult)> done_;
    QCryptographicHash hash_{QCryptographicHash::Sha512};
    // Bytes written so far, and the announced length (0: unknown).
    qint64 received_ = 0;
    qint64 length_ = 0;
    // A write to the file failed: the rest of the body is dropped and the download fails.
    QString fileError_;
    // The archive passed the limit: the transfer was aborted.
    bool tooLarge_ = false;
    // `done_` has been called; an abort may report the end a second time.
    bool finished_ = false;
};

} // namespace velto::app
