#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace velto::testing {

// How the loopback server answers one path.
struct Route {
    int status = 200;
    QByteArray body;
    // False: no Content-Length; the body ends with the connection.
    bool length = true;
    // For redirects.
    QString location;
    // Above 0: this many bytes made up by the server instead of `body`, never stored.
    qint64 generated = 0;
};

inline Route served(const QByteArray& body, bool length = true) {
    Route route;
    route.body = body;
    route.length = length;
    return route;
}

inline Route failing(int status, const QByteArray& body = {}) {
    Route route;
    route.status = status;
    route.body = body;
    return route;
}

// `size` bytes made up as they are sent, announced or not.
inline Route generated(qint64 size, bool length) {
    Route route;
    route.generated = size;
    route.length = length;
    return route;
}

inline Route redirect(const QString& location) {
    Route route;
    route.status = 302;
    route.location = location;
    return route;
}

// update_server.py on 127.0.0.1, plain HTTP or TLS with the given certificate, on `port` (0:
// any free one).
class UpdateServer {
  public:
    explicit UpdateServer(const QString& certPath = {}, const QString& keyPath = {}, int port = 0);

    // Answers `path` (query ignored) as `route` from now on.
    void route(const QString& path, const Route& route);
    // "http://127.0.0.1:PORT" (https with TLS).
    QString base() const { return base_; }
    // The path and query of every request so far, in order.
    QStringList requests() const;
    // How many bytes a generated body for `path` got out before it stopped; -1 while none has
    // stopped yet.
    qint64 sentBytes(const QString& path) const;

  private:
    TempDir dir_;
    QString base_;
    // Bodies written so far; names the next one's file.
    int bodies_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace velto::testing
