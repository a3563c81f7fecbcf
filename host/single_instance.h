#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace velto::host {

// One running program per user: a local socket in $XDG_RUNTIME_DIR. A second start asks the
// first to show its window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/velto.socket"; without XDG_RUNTIME_DIR a per-user name in the
    // temporary directory.
    static QString defaultSocketPath();

    // True when another instance runs and was asked to show itself.
    bool handOverToRunning();
    // Starts answering later starts; false when the socket cannot be made (then the
    // program simply runs without the check).
    bool listen();
    // Removes the socket, before the process ends.
    void close();

  signals:
    void showRequested();

  private:
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace velto::host
