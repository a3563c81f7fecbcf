#pragma once

#include "velto_ffi/core_binding.h"
#include "velto_ffi/velto_agent.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velto::app {

// Typed access to the core library, with a fixed fallback for every operation so that the
// screens never see a core call fail. Screens receive it by reference; tests hand them a
// subclass that overrides the operations.
class Velto {
  public:
    explicit Velto(std::shared_ptr<CoreBinding> binding = std::make_shared<CoreBinding>());
    virtual ~Velto() = default;
    Velto(const Velto&) = delete;
    Velto& operator=(const Velto&) = delete;

    // Throws CoreUnavailable when the library cannot be loaded.
    virtual void setDataDir(const QString& dir);
    // The identity object, or an empty object on any failure.
    virtual QJsonObject identity(const QString& name);
    // Fallback {"ok":false,"error":"serve_start failed"}.
    virtual QJsonObject serveStart(const QString& name);
    // Fallback {"running":false}.
    virtual QJsonObject serveStatus();
    // True when the core stopped a service. Throws CoreUnavailable.
    virtual bool serveStop();

    // nullopt: the background worker failed without an answer (library not loadable).
    using ConnectDone = std::function<void(std::optional<QJsonObject>)>;
    using DiscoverDone = std::function<void(std::optional<QList<VeltoAgent>>)>;
    // Each runs on a thread of its own and calls `done` on the interface thread, unless
    // `receiver` is gone by then. Unreadable answers: {"ok":false,"error":"bad response"}
    // for connect, an empty list for discover.
    virtual void connect(const QString& addr,
                         const QString& name,
                         const QString& pin,
                         QObject* receiver,
                         ConnectDone done);
    virtual void discover(QObject* receiver, DiscoverDone done);

    // Empty on any failure.
    virtual QList<QJsonObject> trustList();
    // True when the core saved the trust file. Throw CoreUnavailable.
    virtual bool trustRemove(const QString& fingerprint);
    virtual bool trustRename(const QString& fingerprint, const QString& name);

    // Input events; the core's status code (0 sent). Throw CoreUnavailable.
    virtual int key(const QString& name);
    virtual int text(const QString& s);
    virtual int move(double dx, double dy);
    virtual int scroll(double dy);
    virtual int click(const QString& button);
    // Ends the session; the core's status code. Throws CoreUnavailable.
    virtual int disconnectRaw();

  private:
    std::shared_ptr<CoreBinding> binding_;
};

// Decoding rules shared by the facade and its tests.
std::optional<QJsonObject> decodeObject(const QString& text);
std::optional<QList<VeltoAgent>> decodeAgents(const QString& text);

} // namespace velto::app
