#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace velto::host {

// One running program per user. In a directory private to the user, a lock decides which of
// several starts is first; the first answers on a local socket beside the lock, and every later
// start asks it to show its window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/velto", else "instance" in the data directory `dataDir`.
    static QString defaultDirectory(const QString& dataDir);

    enum class Start {
        // This start holds the lock and answers later ones.
        first,
        // The running program was asked to show itself: this start ends.
        handedOver,
        // No check was possible (directory or socket not this user's, no lock, no socket):
        // the program runs as if alone.
        unguarded,
    };
    // Decides how this start goes, once. While another start holds the lock but does not
    // answer yet (it is just starting), waits for it up to `patience`.
    Start claim(std::chrono::milliseconds patience = std::chrono::seconds(5));
    // Stops answering and releases the lock, before the process ends.
    void close();

    QString socketPath() const;
    QString lockPath() const;

  signals:
    void showRequested();

  private:
    enum class HandOver { done, noAnswer, foreign };
    HandOver handOver();
    bool listen();
    void releaseLock();

    QString directory_;
    // The open lock file while this start holds or waits for the lock; -1 otherwise.
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace velto::host
