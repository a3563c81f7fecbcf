/*
 * Lets the first start take a file lock and listen on a local socket, while later starts fail to
 * get the lock and send a short message to that socket instead. The lock is what decides; the
 * socket only carries the request to show the window. claim() alternates between trying the lock
 * and contacting its holder until one works or patience runs out. The lock must be held before
 * listening and until the server is closed.
 */
#include "single_instance.h"

#include "private_dir.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace velto::host {
namespace {

constexpr int kWaitMs = 1000;
constexpr unsigned long kRetryEveryMs = 20;
const QByteArray kShow = QByteArrayLiteral("show\n");

void warn(const QString& line) {
    std::fprintf(stderr, "velto: %s\n", line.toLocal8Bit().constData());
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    close();
}

QString SingleInstance::defaultDirectory(const QString& dataDir) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Relative values are invalid by the base directory rules and are ignored.
    if (!runtime.isEmpty() && !QDir::isRelativePath(runtime)) {
        return runtime + QStringLiteral("/velto");
    }
    return dataDir + QStringLiteral("/instance");
}

QString SingleInstance::socketPath() const {
    return directory_ + QStringLiteral("/velto.socket");
}

QString SingleInstance::lockPath() const {
    return directory_ + QStringLiteral("/velto.lock");
}

SingleInstance::Start SingleInstance::claim(std::chrono::milliseconds patience) {
    // Anyone else able to enter the directory could answer in the first's place, or keep every
    // start from running.
    if (const QString problem = ensurePrivateDirectory(directory_); !problem.isEmpty()) {
        warn(directory_ + QStringLiteral(": ") + problem +
             QStringLiteral(" — второй запуск программы не будет замечен"));
        return Start::unguarded;
    }
    // A flock belongs to the open file, so a child process inheriting the descriptor could keep
    // the lock after this program ends; O_CLOEXEC prevents that for programs it executes.
    lockFd_ = ::open(QFile::encodeName(lockPath()).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        return Start::unguarded;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Tried without blocking on each round, so if the holder exits while this start waits, the
        // next attempt takes the lock and this start becomes the first.
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            if (listen()) {
                return Start::first;
            }
            // Without a socket nobody could answer, so the lock is given up rather than making
            // later starts wait on it.
            releaseLock();
            return Start::unguarded;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        // The holder listens a moment after it took the lock.
        switch (handOver()) {
        case HandOver::done:
            releaseLock();
            return Start::handedOver;
        case HandOver::foreign:
            warn(socketPath() + QStringLiteral(": сокет другого пользователя, не используется"));
            releaseLock();
            return Start::unguarded;
        case HandOver::noAnswer:
            break;
        }
        // Checked after an attempt, so even zero patience gets one try at the lock and one at the
        // socket.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        QThread::msleep(kRetryEveryMs);
    }
    releaseLock();
    return Start::unguarded;
}

SingleInstance::HandOver SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kWaitMs)) {
        return HandOver::noAnswer;
    }
    // Only a program of this same user is asked to show itself.
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                     &size) != 0 ||
        peer.uid != ::geteuid()) {
        return HandOver::foreign;
    }
    socket.write(kShow);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return HandOver::done;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    // Whoever held the lock before is gone: a socket left there is stale.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath())) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Drains the queue until it returns null, since several connections may be waiting by the
        // time this runs.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kShow)) {
                    emit showRequested();
                }
                peer->disconnectFromServer();
            });
            // Deletion is deferred because the disconnect can happen inside the socket's own
            // readyRead handler above.
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}

// Closing the descriptor drops the lock if it was held; the file stays on disk. The reset to -1
// makes a repeated call harmless, as when the destructor follows close().
void SingleInstance::releaseLock() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

void SingleInstance::close() {
    // The server goes before the lock: in the other order a new start could already be listening
    // at the same path when this one removes its socket.
    if (server_ != nullptr) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    releaseLock();
}

} // namespace velto::host
