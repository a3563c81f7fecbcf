#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto::app {

// A newer build offered by a verified manifest.
struct UpdateInfo {
    QString version;
    int build = 0;
    QString notes;
    QString url;
    // The archive's signature, base64.
    QString signature;
};

// Why a manifest that the server sent was not believed.
enum class ManifestRefusal {
    // Not signed by the release key (unsigned, altered, another key, or no key built in).
    Unverified,
    // Signed, but older than a manifest this program has already seen: a replay.
    Replayed,
    // Signed, but its archive address is not https.
    InsecureAddress,
};

// What one check found: a newer build, or nothing; `refused` says why a manifest that came was
// not believed (a failed request or a manifest offering nothing newer leaves it empty).
struct UpdateCheck {
    std::optional<UpdateInfo> update;
    std::optional<ManifestRefusal> refused;
};

// Why an update stopped instead of installing.
struct UpdateFailure {
    enum class Reason {
        // The archive could not be downloaded; `detail` says why ("HTTP 404", a network or
        // file error).
        Download,
        // The archive is larger than the updater accepts.
        TooLarge,
        // The archive's signature does not verify: it was deleted, nothing changed.
        Signature,
        // This is not a self-contained install (a system package, a shared prefix).
        NotSelfContained,
        // Other users can change the folder `detail` that holds the install.
        OthersCanWrite,
        // The install or its folder (`detail`) belongs to another user.
        NotOwned,
        // This user cannot rename entries in the folder `detail` that holds the install.
        NotWritable,
        // The install could not be handed to the install script; `detail` says why.
        Install,
    };
    Reason reason = Reason::Download;
    QString detail;
    // The archive's address was handed to the browser instead.
    bool openedInBrowser = false;
};

// What the home screen needs of the updater.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // Calls `done` on the interface thread with what the check found (never an error),
    // unless `receiver` is gone by then.
    virtual void checkUpdate(QObject* receiver, std::function<void(UpdateCheck)> done) = 0;
    // Downloads, verifies and installs; on success the process ends. On failure calls
    // `failed` with the reason, after the browser fallback where one applies. `progress` gets
    // fractions 0..1 when the length is known.
    virtual void applyUpdate(const UpdateInfo& update,
                             QObject* receiver,
                             std::function<void(double)> progress,
                             std::function<void(UpdateFailure)> failed) = 0;
};

} // namespace velto::app
