#include "updater/archive_download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

namespace velto::app {
namespace {

// A stalled archive transfer gives up after this long.
constexpr int kTimeoutMs = 30'000;

} // namespace

void ArchiveDownload::start(QNetworkAccessManager& network,
                            const QUrl& url,
                            const QString& destination,
                            const std::optional<QSslConfiguration>& ssl,
                            std::function<void(double)> progress,
                            std::function<void(QString)> done) {
    auto* download = new ArchiveDownload(destination, std::move(progress), std::move(done));
    if (!download->file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Answered from the event loop, like every other outcome.
        QTimer::singleShot(0, download, [download] {
            download->done_(download->file_.errorString());
            delete download;
        });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("cache-control", "no-cache");
    if (ssl) {
        request.setSslConfiguration(*ssl);
    }
    download->reply_ = network.get(request);
    download->setParent(download->reply_);
    connect(download->reply_, &QNetworkReply::readyRead, download, &ArchiveDownload::_receive);
    connect(download->reply_, &QNetworkReply::finished, download, &ArchiveDownload::_finish);
}

ArchiveDownload::ArchiveDownload(const QString& destination,
                                 std::function<void(double)> progress,
                                 std::function<void(QString)> done)
    : file_(destination), progress_(std::move(progress)), done_(std::move(done)) {}

int ArchiveDownload::_status() const {
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void ArchiveDownload::_receive() {
    const QByteArray chunk = reply_->readAll();
    if (_status() != 200 || !fileError_.isEmpty() || chunk.isEmpty()) {
        return;
    }
    if (file_.write(chunk) != chunk.size()) {
        fileError_ = file_.errorString();
        reply_->abort();
        return;
    }
    if (received_ == 0) {
        length_ =
            std::max<qint64>(0, reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    }
    received_ += chunk.size();
    if (length_ > 0) {
        progress_(std::min(1.0, static_cast<double>(received_) / static_cast<double>(length_)));
    }
}

void ArchiveDownload::_finish() {
    _receive();
    QString error;
    const int status = _status();
    if (!fileError_.isEmpty()) {
        error = fileError_;
    } else if (status == 0 && reply_->error() != QNetworkReply::NoError) {
        error = reply_->errorString();
    } else if (status != 200) {
        error = QStringLiteral("HTTP ") + QString::number(status);
    } else if (reply_->error() != QNetworkReply::NoError) {
        error = reply_->errorString();
    } else if (!file_.flush()) {
        error = file_.errorString();
    }
    file_.close();
    reply_->deleteLater();
    done_(error);
}

} // namespace velto::app
