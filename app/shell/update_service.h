#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto::app {

// A newer build offered by the download server.
struct UpdateInfo {
    QString version;
    int build = 0;
    QString notes;
    QString url;
    // The archive's detached signature, base64.
    QString signature;
};

// What the home screen needs of the updater.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // Calls `done` on the interface thread with the update, or nothing (never an error),
    // unless `receiver` is gone by then.
    virtual void checkUpdate(QObject* receiver,
                             std::function<void(std::optional<UpdateInfo>)> done) = 0;
    // Downloads, verifies and installs; on success the process ends. On failure runs the
    // fallback and calls `failed`. `progress` gets fractions 0..1 when the length is known.
    virtual void applyUpdate(const UpdateInfo& update,
                             QObject* receiver,
                             std::function<void(double)> progress,
                             std::function<void()> failed) = 0;
};

} // namespace velto::app
