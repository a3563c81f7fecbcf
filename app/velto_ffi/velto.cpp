/*
 * Turns each facade operation into one raw call on the shared binding and its answer into a typed
 * result. Calls that can wait go through callInWorker: a new thread makes the raw call and decodes
 * its JSON text or status code, then the result is posted to the interface thread and handed to
 * the caller's callback. setDataDir, sessionState and the input calls skip that path, run on the
 * calling thread and let CoreUnavailable out. Worker calls have no order among themselves, so a
 * call that depends on another must be started from the first one's callback.
 */
#include "velto_ffi/velto.h"

#include "velto_ffi/input_json.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <utility>

namespace velto::app {
namespace {

// Runs `work` on a thread of its own (never queued behind another call) and hands its
// result to `deliver` on the interface thread, if `receiver` still exists then.
template <class Result, class Work, class Deliver>
void runInWorker(QObject* receiver, Work work, Deliver deliver) {
    // Tested only in the posted lambda, on the interface thread; a test in the worker would prove
    // nothing, since the receiver could go away right after it. The work itself runs in either
    // case. A null receiver counts as gone, so its answer is dropped.
    QPointer<QObject> guard(receiver);
    QThread* worker =
        QThread::create([guard, work = std::move(work), deliver = std::move(deliver)]() mutable {
            Result result = work();
            // qApp lives on the interface thread until the process ends.
            QMetaObject::invokeMethod(
                qApp,
                [guard, deliver = std::move(deliver), result = std::move(result)]() mutable {
                    if (guard) {
                        deliver(std::move(result));
                    }
                },
                Qt::QueuedConnection);
        });
    // Connected before start(), so that even a worker that finishes at once is deleted. The
    // deletion happens in the event loop of the thread that called runInWorker, because the
    // QThread object belongs to that thread and not to the one it runs.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// A raw call in a worker: its result, or `unavailable` with the reason when the library
// cannot be used there.
template <class Result, class Raw, class Unavailable, class Deliver>
void callInWorker(std::shared_ptr<CoreBinding> binding,
                  QObject* receiver,
                  Raw raw,
                  Unavailable unavailable,
                  Deliver deliver) {
    // The worker holds its own reference to the binding, so a call still waiting can finish after
    // the facade is destroyed.
    runInWorker<Result>(
        receiver,
        [binding = std::move(binding), raw = std::move(raw),
         unavailable = std::move(unavailable)]() -> Result {
            // Only CoreUnavailable becomes an answer. `raw` must let no other exception out,
            // because one that leaves a thread function ends the process.
            try {
                return raw(*binding);
            } catch (const CoreUnavailable& error) {
                return unavailable(error);
            }
        },
        std::move(deliver));
}

QJsonObject failure(const QString& code, const QString& error) {
    return QJsonObject{{QLatin1String("code"), code},
                       {QLatin1String("error"), error},
                       {QLatin1String("ok"), false}};
}

// Copies the reason into a QString while the exception is still alive, so that the error can
// travel to the interface thread after the catch block has ended.
CoreError unavailableError(const CoreUnavailable& error) {
    return CoreError{core_codes::kUnavailable, QString::fromUtf8(error.what())};
}

// What a call answered with a status code reports: nothing for the codes in `fine`.
std::optional<CoreError>
statusError(std::int32_t status, std::initializer_list<std::int32_t> fine, const QString& code) {
    // The same status can be fine for one call and an error for another: -2 passes with {0, -2},
    // but gives an error carrying `code` with {0}.
    for (std::int32_t good : fine) {
        if (status == good) {
            return std::nullopt;
        }
    }
    // The status number is not passed on; the receiver gets `code` and an empty message.
    return CoreError{code, QString()};
}

} // namespace

// Succeeds for any JSON object, including {} and a failure object from the core, which callers
// pass on unchanged. An array or broken text gives nullopt, and each caller picks its own
// fallback.
std::optional<QJsonObject> decodeObject(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// All or nothing: one unreadable element rejects the whole list, so [{"name":"a"},5] gives nullopt
// and not one agent. The text [] is a valid, empty list.
std::optional<QList<VeltoAgent>> decodeAgents(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<VeltoAgent> agents;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            return std::nullopt;
        }
        // Missing members take their defaults here; a wrong JSON type or a fractional port is what
        // makes an element unreadable.
        auto agent = VeltoAgent::fromJson(element.toObject());
        if (!agent) {
            return std::nullopt;
        }
        agents.append(std::move(*agent));
    }
    return agents;
}

// An error always comes with an empty peer list, and a list without an error is complete. Callers
// can therefore tell "no peers" ([]) from "could not be read".
TrustListing decodeTrustList(const QString& text) {
    const CoreError unreadable{core_codes::kBadResponse, QStringLiteral("bad response")};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return {{}, unreadable};
    }
    // An object is never taken for a list: if errorOf finds no error in it, the result is still
    // bad_response and not zero peers.
    if (document.isObject()) {
        // The core's failure instead of a list.
        return {{}, errorOf(document.object()).value_or(unreadable)};
    }
    if (!document.isArray()) {
        return {{}, unreadable};
    }
    TrustListing listing;
    for (const QJsonValue& element : document.array()) {
        // Returns a fresh listing, which discards the peers gathered so far; a partial list would
        // pass for the full one.
        if (!element.isObject()) {
            return {{}, unreadable};
        }
        listing.peers.append(element.toObject());
    }
    return listing;
}

// The binding must not be null: the operations dereference it without a check.
Velto::Velto(std::shared_ptr<CoreBinding> binding) : binding_(std::move(binding)) {}

void Velto::setDataDir(const QString& dir) {
    binding_->setDataDirRaw(dir);
}

void Velto::identity(const QString& name, QObject* receiver, ObjectDone done) {
    // Arguments are captured by value here and in the calls below, because the caller's strings
    // may be gone before the worker reads them.
    callInWorker<QJsonObject>(
        binding_, receiver,
        [name](CoreBinding& binding) {
            return decodeObject(binding.identityRaw(name)).value_or(QJsonObject{});
        },
        [](const CoreUnavailable&) { return QJsonObject{}; }, std::move(done));
}

void Velto::serveStart(const QString& name, QObject* receiver, ObjectDone done) {
    callInWorker<QJsonObject>(
        binding_, receiver,
        [name](CoreBinding& binding) {
            // The fallback covers only text that is no JSON object. A failure object sent by the
            // core itself reaches the receiver as it is, with its own code.
            return decodeObject(binding.serveStartRaw(name))
                .value_or(failure(core_codes::kBadResponse, QStringLiteral("serve_start failed")));
        },
        [](const CoreUnavailable& error) {
            return failure(core_codes::kUnavailable, QString::fromUtf8(error.what()));
        },
        std::move(done));
}

void Velto::serveStatus(QObject* receiver, ObjectDone done) {
    // Shared by both failure paths, so an unreadable answer and a missing library look the same to
    // the receiver: not running.
    const QJsonObject stopped{{QLatin1String("running"), false}};
    callInWorker<QJsonObject>(
        binding_, receiver,
        [stopped](CoreBinding& binding) {
            return decodeObject(binding.serveStatusRaw()).value_or(stopped);
        },
        [stopped](const CoreUnavailable&) { return stopped; }, std::move(done));
}

void Velto::serveStop(QObject* receiver, ErrorDone done) {
    callInWorker<std::optional<CoreError>>(
        binding_, receiver,
        [](CoreBinding& binding) {
            // -2: nothing was running, which is what was asked for.
            return statusError(binding.serveStopRaw(), {0, -2}, QStringLiteral("internal"));
        },
        [](const CoreUnavailable& error) { return std::optional(unavailableError(error)); },
        std::move(done));
}

void Velto::serveDisconnect(const QString& fingerprint, QObject* receiver, ErrorDone done) {
    callInWorker<std::optional<CoreError>>(
        binding_, receiver,
        [fingerprint](CoreBinding& binding) {
            // -2: that controller had already left.
            return statusError(binding.serveDisconnectRaw(fingerprint), {0, -2},
                               QStringLiteral("internal"));
        },
        [](const CoreUnavailable& error) { return std::optional(unavailableError(error)); },
        std::move(done));
}

void Velto::connect(const QString& addr,
                    const QString& name,
                    const QString& pin,
                    QObject* receiver,
                    ConnectDone done) {
    // The two connects differ only in the binding method passed here; everything after that is
    // common to both.
    connectWith(&CoreBinding::connectRaw, addr, name, pin, receiver, std::move(done));
}

void Velto::connectLegacy(const QString& addr,
                          const QString& name,
                          const QString& pin,
                          QObject* receiver,
                          ConnectDone done) {
    connectWith(&CoreBinding::connectLegacyRaw, addr, name, pin, receiver, std::move(done));
}

void Velto::connectWith(ConnectRaw raw,
                        const QString& addr,
                        const QString& name,
                        const QString& pin,
                        QObject* receiver,
                        ConnectDone done) {
    callInWorker<std::optional<QJsonObject>>(
        binding_, receiver,
        [raw, addr, name, pin](CoreBinding& binding) {
            // The outer optional keeps two failures apart: an unreadable answer arrives as a
            // filled optional holding a failure object, while nullopt is left for a library that
            // cannot be used.
            return std::optional(
                decodeObject((binding.*raw)(addr, name, pin))
                    .value_or(failure(core_codes::kBadResponse, QStringLiteral("bad response"))));
        },
        [](const CoreUnavailable&) { return std::optional<QJsonObject>(); }, std::move(done));
}

void Velto::disconnect(QObject* receiver, Done done) {
    // The bool exists only because runInWorker has to carry some value between the threads. The
    // wrapper drops it, so `done` runs whether or not the library could be used.
    callInWorker<bool>(
        binding_, receiver,
        [](CoreBinding& binding) {
            binding.disconnectRaw();
            return true;
        },
        // No library, no session to end.
        [](const CoreUnavailable&) { return false; }, [done = std::move(done)](bool) { done(); });
}

void Velto::discover(QObject* receiver, DiscoverDone done) {
    callInWorker<std::optional<QList<VeltoAgent>>>(
        binding_, receiver,
        [](CoreBinding& binding) {
            // Unlike trustList, an unreadable answer is not reported: the text [5] arrives as an
            // empty list, just like a search that found nothing. Only a missing library gives
            // nullopt.
            return std::optional(decodeAgents(binding.discoverRaw()).value_or(QList<VeltoAgent>{}));
        },
        [](const CoreUnavailable&) { return std::optional<QList<VeltoAgent>>(); }, std::move(done));
}

void Velto::trustList(QObject* receiver, TrustDone done) {
    callInWorker<TrustListing>(
        binding_, receiver,
        [](CoreBinding& binding) { return decodeTrustList(binding.trustListRaw()); },
        [](const CoreUnavailable& error) {
            return TrustListing{{}, unavailableError(error)};
        },
        std::move(done));
}

void Velto::trustRemove(const QString& fingerprint, QObject* receiver, ErrorDone done) {
    callInWorker<std::optional<CoreError>>(
        binding_, receiver,
        [fingerprint](CoreBinding& binding) {
            // Only 0 counts as success here; unlike in the serve calls, -2 is reported as an
            // error.
            return statusError(binding.trustRemoveRaw(fingerprint), {0},
                               QStringLiteral("trust_file"));
        },
        [](const CoreUnavailable& error) { return std::optional(unavailableError(error)); },
        std::move(done));
}

void Velto::trustRename(const QString& fingerprint,
                        const QString& name,
                        QObject* receiver,
                        ErrorDone done) {
    callInWorker<std::optional<CoreError>>(
        binding_, receiver,
        [fingerprint, name](CoreBinding& binding) {
            return statusError(binding.trustRenameRaw(fingerprint, name), {0},
                               QStringLiteral("trust_file"));
        },
        [](const CoreUnavailable& error) { return std::optional(unavailableError(error)); },
        std::move(done));
}

int Velto::sessionState() {
    return binding_->sessionStateRaw();
}

int Velto::key(const QString& name) {
    // Input stays on the calling thread, so events reach the binding in the order the caller makes
    // them. With a worker for each event, a later key or move could overtake an earlier one.
    return binding_->inputRaw(input_json::key(name));
}

int Velto::text(const QString& s) {
    return binding_->inputRaw(input_json::text(s));
}

int Velto::move(double dx, double dy) {
    return binding_->inputRaw(input_json::move(dx, dy));
}

int Velto::scroll(double dy) {
    return binding_->inputRaw(input_json::scroll(dy));
}

int Velto::click(const QString& button) {
    return binding_->inputRaw(input_json::click(button));
}

} // namespace velto::app
