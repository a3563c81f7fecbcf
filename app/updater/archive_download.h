#pragma once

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

// One archive download: streams the body of a 200 answer into a file, reporting progress
// only when the server announced the length. Deletes itself when done.
class ArchiveDownload : public QObject {
    Q_OBJECT
  public:
    // `done` gets an empty text on success, else the error ("HTTP 404" for a bad status).
    // `progress` gets fractions 0..1.
    static void start(QNetworkAccessManager& network,
                      const QUrl& url,
                      const QString& destination,
                      const std::optional<QSslConfiguration>& ssl,
                      std::function<void(double)> progress,
                      std::function<void(QString)> done);

  private:
    ArchiveDownload(const QString& destination,
                    std::function<void(double)> progress,
                    std::function<void(QString)> done);
    void _receive();
    void _finish();
    int _status() const;

    QFile file_;
    QPointer<QNetworkReply> reply_;
    std::function<void(double)> progress_;
    std::function<void(QString)> done_;
    // Bytes written so far, and the announced length (0: unknown).
    qint64 received_ = 0;
    qint64 length_ = 0;
    // A write to the file failed: the rest of the body is dropped and the download fails.
    QString fileError_;
};

} // namespace velto::app
