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
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// One raw call with a text result in a worker: nothing when the library is missing there.
template <class Raw, class Deliver>
void callInWorker(std::shared_ptr<CoreBinding> binding,
                  QObject* receiver,
                  Raw raw,
                  Deliver deliver) {
    runInWorker<std::optional<QString>>(
        receiver,
        [binding = std::move(binding), raw = std::move(raw)]() -> std::optional<QString> {
            try {
                return raw(*binding);
            } catch (const CoreUnavailable&) {
                return std::nullopt;
            }
        },
        std::move(deliver));
}

QJsonObject fallback(const char* key,
                     const QJsonValue& value,
                     const char* otherKey = nullptr,
                     const QJsonValue& other = {}) {
    QJsonObject object{{QLatin1String(key), value}};
    if (otherKey != nullptr) {
        object.insert(QLatin1String(otherKey), other);
    }
    return object;
}

} // namespace

std::optional<QJsonObject> decodeObject(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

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
        auto agent = VeltoAgent::fromJson(element.toObject());
        if (!agent) {
            return std::nullopt;
        }
        agents.append(std::move(*agent));
    }
    return agents;
}

Velto::Velto(std::shared_ptr<CoreBinding> binding) : binding_(std::move(binding)) {}

void Velto::setDataDir(const QString& dir) {
    binding_->setDataDirRaw(dir);
}

QJsonObject Velto::identity(const QString& name) {
    try {
        return decodeObject(binding_->identityRaw(name)).value_or(QJsonObject{});
    } catch (const CoreUnavailable&) {
        return {};
    }
}

QJsonObject Velto::serveStart(const QString& name) {
    const QJsonObject failed = fallback("ok", false, "error", QStringLiteral("serve_start failed"));
    try {
        return decodeObject(binding_->serveStartRaw(name)).value_or(failed);
    } catch (const CoreUnavailable&) {
        return failed;
    }
}

QJsonObject Velto::serveStatus() {
    const QJsonObject stopped = fallback("running", false);
    try {
        return decodeObject(binding_->serveStatusRaw()).value_or(stopped);
    } catch (const CoreUnavailable&) {
        return stopped;
    }
}

bool Velto::serveStop() {
    return binding_->serveStopRaw() == 0;
}

void Velto::connect(const QString& addr,
                    const QString& name,
                    const QString& pin,
                    QObject* receiver,
                    ConnectDone done) {
    callInWorker(
        binding_, receiver,
        [addr, name, pin](CoreBinding& binding) { return binding.connectRaw(addr, name, pin); },
        [done = std::move(done)](std::optional<QString> text) {
            if (!text) {
                done(std::nullopt);
                return;
            }
            done(decodeObject(*text).value_or(
                fallback("ok", false, "error", QStringLiteral("bad response"))));
        });
}

void Velto::discover(QObject* receiver, DiscoverDone done) {
    callInWorker(
        binding_, receiver, [](CoreBinding& binding) { return binding.discoverRaw(); },
        [done = std::move(done)](std::optional<QString> text) {
            if (!text) {
                done(std::nullopt);
                return;
            }
            done(decodeAgents(*text).value_or(QList<VeltoAgent>{}));
        });
}

QList<QJsonObject> Velto::trustList() {
    try {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(binding_->trustListRaw().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            return {};
        }
        QList<QJsonObject> peers;
        for (const QJsonValue& element : document.array()) {
            if (!element.isObject()) {
                return {};
            }
            peers.append(element.toObject());
        }
        return peers;
    } catch (const CoreUnavailable&) {
        return {};
    }
}

bool Velto::trustRemove(const QString& fingerprint) {
    return binding_->trustRemoveRaw(fingerprint) == 0;
}

bool Velto::trustRename(const QString& fingerprint, const QString& name) {
    return binding_->trustRenameRaw(fingerprint, name) == 0;
}

int Velto::key(const QString& name) {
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

int Velto::disconnectRaw() {
    return binding_->disconnectRaw();
}

} // namespace velto::app
