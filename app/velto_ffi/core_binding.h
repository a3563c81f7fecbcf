#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace velto::app {

// Raised by a raw call when the core library cannot be loaded or lacks the export.
class CoreUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The core library, loaded at run time, and one raw function per export. The library is
// looked for beside the running executable, then by bare name through the system loader; a
// failed load is retried on the next call. Exports are looked up by name on every call, and
// every text the library returns is handed back to velto_free exactly once.
class CoreBinding {
  public:
    // `besideDir`: where the library is looked for first (default: the directory of
    // /proc/self/exe); `fileName`: its file name, also the bare name tried second.
    explicit CoreBinding(QString besideDir = executableDir(),
                         QString fileName = QStringLiteral("libvelto_core.so"));

    // Each raw call throws CoreUnavailable when the library or the export is missing.
    void setDataDirRaw(const QString& dir);
    QString identityRaw(const QString& name);
    QString serveStartRaw(const QString& name);
    QString serveStatusRaw();
    std::int32_t serveStopRaw();
    std::int32_t serveDisconnectRaw(const QString& fingerprint);
    QString connectRaw(const QString& addr, const QString& name, const QString& pin);
    QString connectLegacyRaw(const QString& addr, const QString& name, const QString& pin);
    std::int32_t disconnectRaw();
    std::int32_t sessionStateRaw();
    std::int32_t inputRaw(const QString& json);
    QString discoverRaw();
    QString trustListRaw();
    std::int32_t trustRemoveRaw(const QString& fingerprint);
    std::int32_t trustRenameRaw(const QString& fingerprint, const QString& name);

    // Directory of the running executable; empty when it cannot be read.
    static QString executableDir();

  private:
    void* library();
    void* symbol(const char* name);
    // velto_connect and velto_connect_legacy take the same arguments and answer alike.
    QString
    connectBy(const char* exportName, const QString& addr, const QString& name, const QString& pin);
    // A returned text as a QString; the pointer goes back to velto_free (null gives "").
    QString consume(char* text);

    QString besideDir_;
    QString fileName_;
    // Guards `handle_`: background workers load the library too.
    std::mutex mutex_;
    // Null until a load succeeds; then the library for the rest of the process.
    void* handle_ = nullptr;
};

} // namespace velto::app
