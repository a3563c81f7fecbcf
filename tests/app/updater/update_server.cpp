/*
 * Runs a Python HTTP server as a child process and steers it through files in a temporary
 * directory. The constructor creates those files, starts the child and builds the base address
 * from the port it prints. After that route() rewrites the routes file, while requests() and
 * sentBytes() read the two logs afresh on each call.
 */
#include "app/updater/update_server.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <stdexcept>

namespace velto::testing {
namespace {

QString inDir(const TempDir& dir, const char* name) {
    return QString::fromStdString((dir / name).string());
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncation matters when routes.json is rewritten shorter, for instance when a path loses its
    // location: leftover bytes would spoil the JSON.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace

UpdateServer::UpdateServer(const QString& certPath, const QString& keyPath, int port) {
    // All three files exist before the child starts: route() throws without routes.json, and
    // sentBytes() can read an empty log.
    writeFile(inDir(dir_, "routes.json"), "{}");
    writeFile(inDir(dir_, "requests.log"), "");
    writeFile(inDir(dir_, "sent.log"), "");
    std::vector<std::string> argv{"/usr/bin/python3",
                                  UPDATE_SERVER_SCRIPT,
                                  "--routes",
                                  inDir(dir_, "routes.json").toStdString(),
                                  "--log",
                                  inDir(dir_, "requests.log").toStdString(),
                                  "--sent",
                                  inDir(dir_, "sent.log").toStdString(),
                                  "--port",
                                  std::to_string(port)};
    // The certificate path alone decides between TLS and plain HTTP, here and in the scheme below;
    // without it the key path is ignored.
    if (!certPath.isEmpty()) {
        argv.insert(argv.end(), {"--cert", certPath.toStdString(), "--key", keyPath.toStdString()});
    }
    process_ = std::make_unique<ChildProcess>(argv);
    // The child prints its port as a line. Waiting for the newline keeps a half-written number
    // from being read.
    if (!process_->wait_for_output("\n", std::chrono::seconds(10))) {
        throw std::runtime_error("update server did not start: " + process_->err());
    }
    base_ = QStringLiteral("%1://127.0.0.1:%2")
                .arg(certPath.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
                .arg(std::stoi(process_->out()));
}

void UpdateServer::route(const QString& path, const Route& route) {
    QFile routesFile(inDir(dir_, "routes.json"));
    if (!routesFile.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("routes file missing");
    }
    // The earlier routes are read back so that the rewrite keeps them; only an entry for the same
    // path is replaced.
    QJsonObject routes = QJsonDocument::fromJson(routesFile.readAll()).object();
    routesFile.close();

    // A file of its own for each body: a route given again must not overwrite another's.
    const QString bodyPath =
        inDir(dir_, "body-") + QString::number(bodies_++) + QStringLiteral(".bin");
    writeFile(bodyPath, route.body);
    QJsonObject entry{{"status", route.status}, {"file", bodyPath}, {"length", route.length}};
    // A generated body takes the place of the file, so the entry never names both sources.
    if (route.generated > 0) {
        entry.remove("file");
        entry.insert("generate", static_cast<double>(route.generated));
    }
    if (!route.location.isEmpty()) {
        entry.insert("location", route.location);
    }
    routes.insert(path, entry);
    writeFile(inDir(dir_, "routes.json"), QJsonDocument(routes).toJson());
}

QStringList UpdateServer::requests() const {
    QFile log(inDir(dir_, "requests.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 UpdateServer::sentBytes(const QString& path) const {
    QFile log(inDir(dir_, "sent.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The first matching line wins: "/a 1048576" gives 1048576 for "/a". The empty piece after the
    // last newline has one field and is skipped.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields[0]) == path) {
            return fields[1].toLongLong();
        }
    }
    return -1;
}

} // namespace velto::testing
