#pragma once

#include "velto_ffi/core_binding.h"
#include "velto_ffi/core_error.h"
#include "velto_ffi/velto_agent.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velto::app {

// How a PIN may be proved to a computer that asks for one: by the PIN exchange only, or, once
// the person agreed for this attempt, also by the older proof.
enum class Pairing { Exchange, Legacy };

// The trusted peers, or why they could not be read.
struct TrustListing {
    QList<QJsonObject> peers;
    // Set when the list could not be read: the peers are then unknown, not none.
    std::optional<CoreError> error;
};

// Typed access to the core library, with a fixed fallback for every operation so that the
// screens never see a core call fail. Every call that can wait (on the network, a lock or the
// disk) runs on a thread of its own and answers on the interface thread, never blocking it;
// only the calls the core answers at once run on the calling thread. Screens receive the
// facade by reference; tests hand them a subclass that overrides the operations.
class Velto {
  public:
    explicit Velto(std::shared_ptr<CoreBinding> binding = std::make_shared<CoreBinding>());
    virtual ~Velto() = default;
    Velto(const Velto&) = delete;
    Velto& operator=(const Velto&) = delete;

    // Each answer below is delivered on the interface thread, unless `receiver` is gone by then.
    using ObjectDone = std::function<void(QJsonObject)>;
    // Nothing: the call did what was asked.
    using ErrorDone = std::function<void(std::optional<CoreError>)>;
    using TrustDone = std::function<void(TrustListing)>;
    using Done = std::function<void()>;
    // nullopt: the background worker failed without an answer (library not loadable).
    using ConnectDone = std::function<void(std::optional<QJsonObject>)>;
    using DiscoverDone = std::function<void(std::optional<QList<VeltoAgent>>)>;

    // Throws CoreUnavailable when the library cannot be loaded. Runs on the calling thread:
    // it is the program's first call and only records the directory.
    virtual void setDataDir(const QString& dir);
    // The identity object, or an empty object on any failure.
    virtual void identity(const QString& name, QObject* receiver, ObjectDone done);

    // Fallbacks {"code":"bad_response","error":"serve_start failed","ok":false} for an
    // unreadable answer, {"code":"unavailable","error":<reason>,"ok":false} without the
    // library.
    virtual void serveStart(const QString& name, QObject* receiver, ObjectDone done);
    // Fallback {"running":false}.
    virtual void serveStatus(QObject* receiver, ObjectDone done);
    // An error only when the library cannot be used; stopping nothing is no error.
    virtual void serveStop(QObject* receiver, ErrorDone done);
    // Ends the sessions of the controller with this fingerprint; none connected is no error.
    virtual void serveDisconnect(const QString& fingerprint, QObject* receiver, ErrorDone done);

    // Unreadable answers: {"code":"bad_response","error":"bad response","ok":false}.
    virtual void connect(const QString& addr,
                         const QString& name,
                         const QString& pin,
                         QObject* receiver,
                         ConnectDone done);
    // connect() for an attempt in which the person agreed to the older, weaker pairing: only
    // this call lets the core send the older PIN proof. Answers as connect().
    virtual void connectLegacy(const QString& addr,
                               const QString& name,
                               const QString& pin,
                               QObject* receiver,
                               ConnectDone done);
    // Ends the session (bounded by the core); `done` once it is closed.
    virtual void disconnect(QObject* receiver, Done done);
    // An empty list for an unreadable answer.
    virtual void discover(QObject* receiver, DiscoverDone done);

    virtual void trustList(QObject* receiver, TrustDone done);
    // An error when the trust file was not saved.
    virtual void trustRemove(const QString& fingerprint, QObject* receiver, ErrorDone done);
    virtual void
    trustRename(const QString& fingerprint, const QString& name, QObject* receiver, ErrorDone done);

    // The session as the core last saw it, answered at once: 0 open, -2 none, -3 ended by the
    // agent or the network. Throws CoreUnavailable (also for a core without the export).
    virtual int sessionState();
    // Input events, answered at once: the core's status code (0 sent, -2 no session, -3 the
    // session is gone). Throw CoreUnavailable.
    virtual int key(const QString& name);
    virtual int text(const QString& s);
    virtual int move(double dx, double dy);
    virtual int scroll(double dy);
    virtual int click(const QString& button);

  private:
    // Both connects: `raw` is the binding's call to make in the worker.
    using ConnectRaw = QString (CoreBinding::*)(const QString&, const QString&, const QString&);
    void connectWith(ConnectRaw raw,
                     const QString& addr,
                     const QString& name,
                     const QString& pin,
                     QObject* receiver,
                     ConnectDone done);

    std::shared_ptr<CoreBinding> binding_;
};

// Decoding rules shared by the facade and its tests.
std::optional<QJsonObject> decodeObject(const QString& text);
std::optional<QList<VeltoAgent>> decodeAgents(const QString& text);
TrustListing decodeTrustList(const QString& text);

} // namespace velto::app
