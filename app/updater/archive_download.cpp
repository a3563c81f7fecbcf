/*
 * Streams an archive from the network into a file, hashing it on the way and stopping once it
 * exceeds a size limit. start() creates an object that looks after itself: the reply's signals
 * drive the length check, the receiving and the finish, and the object is freed together with the
 * reply. The outcome goes to `done` as either a hash or an error text.
 */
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
// The most the network layer holds for us before we read it, so memory stays small whatever
// the server sends.
constexpr qint64 kReadBufferSize = 1024 * 1024;

} // namespace

void ArchiveDownload::start(QNetworkAccessManager& network,
                            const QUrl& url,
                            const QString& destination,
                            qint64 maxSize,
                            const std::optional<QSslConfiguration>& ssl,
                            std::function<void(double)> progress,
                            std::function<void(DownloadResult)> done) {
    auto* download =
        new ArchiveDownload(destination, maxSize, std::move(progress), std::move(done));
    if (!download->file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Answered from the event loop, like every other outcome.
        QTimer::singleShot(0, download, [download] {
            // No reply exists yet to own the object, so it is deleted by hand once `done_` has
            // returned.
            DownloadResult result;
            result.error = download->file_.errorString();
            download->done_(result);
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
    download->reply_->setReadBufferSize(kReadBufferSize);
    // From here the reply owns the object, and deleting the reply in _finish() frees both.
    download->setParent(download->reply_);
    connect(download->reply_, &QNetworkReply::metaDataChanged, download,
            &ArchiveDownload::_checkLength);
    connect(download->reply_, &QNetworkReply::readyRead, download, &ArchiveDownload::_receive);
    connect(download->reply_, &QNetworkReply::finished, download, &ArchiveDownload::_finish);
}

ArchiveDownload::ArchiveDownload(const QString& destination,
                                 qint64 maxSize,
                                 std::function<void(double)> progress,
                                 std::function<void(DownloadResult)> done)
    : file_(destination), maxSize_(maxSize), progress_(std::move(progress)),
      done_(std::move(done)) {}

// Gives 0 when no HTTP answer arrived, which _finish() uses to tell a network failure from a
// server's refusal.
int ArchiveDownload::_status() const {
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void ArchiveDownload::_checkLength() {
    // Redirects announce lengths of their own; only the answer that carries the archive counts.
    if (_status() != 200) {
        return;
    }
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > maxSize_) {
        _stop();
        return;
    }
    // 0 means the length is unknown: no progress is reported then, and the limit is enforced by
    // counting in _receive().
    length_ = std::max<qint64>(0, announced);
}

void ArchiveDownload::_receive() {
    if (finished_ || tooLarge_) {
        return;
    }
    // Read before the status is checked, so the body of a redirect or error page is drained and
    // dropped instead of filling the limited read buffer.
    const QByteArray chunk = reply_->readAll();
    if (_status() != 200 || !fileError_.isEmpty() || chunk.isEmpty()) {
        return;
    }
    // Compared with the room left, so the sum cannot overflow: with a limit of 100 and 90
    // received, a chunk of 10 is written and one of 11 stops the transfer.
    if (chunk.size() > maxSize_ - received_) {
        _stop();
        return;
    }
    if (file_.write(chunk) != chunk.size()) {
        // Stored before abort(), because aborting makes the reply emit finished and _finish() must
        // already find the reason.
        fileError_ = file_.errorString();
        reply_->abort();
        return;
    }
    // Hashed only after a complete write, so the hash covers the same bytes as the file.
    hash_.addData(chunk);
    received_ += chunk.size();
    if (length_ > 0) {
        progress_(std::min(1.0, static_cast<double>(received_) / static_cast<double>(length_)));
    }
}

void ArchiveDownload::_stop() {
    tooLarge_ = true;
    reply_->abort();
}

void ArchiveDownload::_finish() {
    if (finished_) {
        return;
    }
    // Takes the bytes still buffered in the reply. It must run before `finished_` is set, since
    // _receive() returns at once after that; a limit or file error met here still counts below.
    _receive();
    finished_ = true;
    DownloadResult result;
    const int status = _status();
    // Our own stops come first, because abort() also leaves an error on the reply that would hide
    // them. Then a status of 0 gives the network's text, 404 gives "HTTP 404", and a 200 that
    // broke off midway gives the reply's error.
    if (tooLarge_) {
        result.tooLarge = true;
        result.error = QStringLiteral("larger than %1 bytes").arg(maxSize_);
    } else if (!fileError_.isEmpty()) {
        result.error = fileError_;
    } else if (status == 0 && reply_->error() != QNetworkReply::NoError) {
        result.error = reply_->errorString();
    } else if (status != 200) {
        result.error = QStringLiteral("HTTP ") + QString::number(status);
    } else if (reply_->error() != QNetworkReply::NoError) {
        result.error = reply_->errorString();
    } else if (!file_.flush()) {
        result.error = file_.errorString();
    } else {
        // Set only when everything arrived and was flushed.
        result.sha512 = hash_.result();
    }
    // Closed before `done_` runs, so the callback can open or delete the file; a partial file is
    // not removed here.
    file_.close();
    reply_->deleteLater();
    done_(result);
}

} // namespace velto::app
