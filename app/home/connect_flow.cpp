#include "home/connect_flow.h"

#include "home/typed_address.h"
#include "host_port.h"
#include "pad/remote_session.h"
#include "velto_ffi/velto.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPointer>

#include <utility>

namespace velto::app {
namespace {

QString failureNotice(const QJsonObject& answer) {
    return QCoreApplication::translate("velto::app::ConnectFlow", "Не удалось подключиться: %1")
        .arg(describe(errorOf(answer).value_or(CoreError{})));
}

// The agent does not trust this device yet and asks for a PIN, by either pairing.
bool wantsPairing(const QJsonObject& answer) {
    const std::optional<CoreError> error = errorOf(answer);
    return error &&
           (error->code == core_codes::kPinRequired || error->code == core_codes::kLegacyPairing);
}

bool refusedLegacy(const QJsonObject& answer) {
    const std::optional<CoreError> error = errorOf(answer);
    return error && error->code == core_codes::kLegacyPairing;
}

// The IP of a listed computer: its `ip`, else the host part of "ip:port" / "[ip6]:port".
QHostAddress agentIp(const VeltoAgent& agent) {
    QHostAddress ip(agent.ip);
    if (!ip.isNull()) {
        return ip;
    }
    const std::optional<HostPort> parsed = parse_host_port(agent.addr.toStdString());
    if (!parsed || parsed->kind == HostKind::name) {
        return {};
    }
    return QHostAddress(QString::fromStdString(parsed->host));
}

// Interface scopes differ between the discovery answer and the local list; the address alone
// decides.
QHostAddress withoutScope(QHostAddress address) {
    address.setScopeId(QString());
    return address;
}

} // namespace

ConnectFlow::ConnectFlow(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

void ConnectFlow::tapAgent(const VeltoAgent& agent) {
    if (busy()) {
        return;
    }
    if (isThisComputer(agent)) {
        deps_.notify(tr("Это этот компьютер — управлять им с него же нельзя"));
        return;
    }
    begin(agent);
    const QString name = deps_.deviceName();
    const QPointer<ConnectFlow> self(this);
    // A session of the pad just left may still be closing: the core holds one at a time.
    deps_.session.whenIdle([self, agent, name] {
        if (!self) {
            return;
        }
        const bool started = self->deps_.session.open(
            agent, name, QString(), [self, agent, name](std::optional<QJsonObject> answer) {
                if (!self) {
                    return;
                }
                // A worker that failed without an answer ends the attempt silently.
                if (!answer) {
                    self->end();
                    return;
                }
                self->afterFirstAnswer(agent, name, *answer);
            });
        if (!started) {
            self->end();
        }
    });
}

void ConnectFlow::afterFirstAnswer(const VeltoAgent& agent,
                                   const QString& name,
                                   const QJsonObject& answer) {
    if (answer.value(QLatin1String("ok")).toBool()) {
        end();
        deps_.openPad(agent);
        return;
    }
    if (!wantsPairing(answer)) {
        end();
        deps_.notify(failureNotice(answer));
        return;
    }
    pair(agent, name, answer);
}

void ConnectFlow::pair(const VeltoAgent& agent, const QString& name, const QJsonObject& answer) {
    // The core already knows when the address is trusted under another key; a trusted name
    // the trust list tells.
    if (knowsChangedKey(answer)) {
        askAndSend(agent, name, answer, {});
        return;
    }
    deps_.core.trustList(this, [this, agent, name, answer](const TrustListing& trusted) {
        // An unreadable list leaves only what the core found.
        askAndSend(agent, name, answer, trusted.peers);
    });
}

void ConnectFlow::askAndSend(const VeltoAgent& agent,
                             const QString& name,
                             const QJsonObject& answer,
                             const QList<QJsonObject>& trusted) {
    const QPointer<ConnectFlow> self(this);
    // Asked before the PIN is typed: without consent nothing the PIN goes into is sent.
    const Pairing pairing = wantsLegacyPairing(answer) ? Pairing::Legacy : Pairing::Exchange;
    if (pairing == Pairing::Legacy) {
        const bool agreed = deps_.askLegacyConsent(agent.name);
        // The dialogs run event loops of their own; the home screen may be gone after them.
        if (!self) {
            return;
        }
        if (!agreed) {
            end();
            return;
        }
    }
    const std::optional<QString> pin = deps_.askPin(pinPrompt(agent, answer, trusted));
    if (!self) {
        return;
    }
    if (!pin) {
        end();
        return;
    }
    sendPin(agent, name, *pin, pairing);
}

void ConnectFlow::sendPin(const VeltoAgent& agent,
                          const QString& name,
                          const QString& pin,
                          Pairing pairing) {
    const QPointer<ConnectFlow> self(this);
    const bool started = deps_.session.open(
        agent, name, pin,
        [self, agent, name, pin, pairing](std::optional<QJsonObject> second) {
            if (!self) {
                return;
            }
            if (!second) {
                self->end();
                return;
            }
            self->afterPinAnswer(agent, name, pin, pairing, *second);
        },
        pairing);
    if (!started) {
        end();
    }
}

void ConnectFlow::afterPinAnswer(const VeltoAgent& agent,
                                 const QString& name,
                                 const QString& pin,
                                 Pairing pairing,
                                 const QJsonObject& answer) {
    // One PIN attempt per tap: a wrong PIN ends here, and the user taps again.
    if (answer.value(QLatin1String("ok")).toBool()) {
        end();
        deps_.openPad(agent);
        return;
    }
    // The computer turned out to know only the older pairing, and the core sent nothing: the
    // same PIN goes by the older proof once the person agrees.
    if (pairing == Pairing::Exchange && refusedLegacy(answer)) {
        const QPointer<ConnectFlow> self(this);
        const bool agreed = deps_.askLegacyConsent(agent.name);
        if (!self) {
            return;
        }
        if (!agreed) {
            end();
            return;
        }
        sendPin(agent, name, pin, Pairing::Legacy);
        return;
    }
    end();
    deps_.notify(failureNotice(answer));
}

void ConnectFlow::begin(const VeltoAgent& agent) {
    attempt_ = agent;
    emit busyChanged();
}

void ConnectFlow::end() {
    attempt_.reset();
    emit busyChanged();
}

void ConnectFlow::connectToAddress(const QString& typed) {
    if (busy()) {
        return;
    }
    const QString shown = typed.trimmed();
    const std::optional<TypedAddress> parsed = parseTypedAddress(shown);
    if (!parsed) {
        deps_.notify(tr("Неверный адрес: %1").arg(shown));
        return;
    }
    auto connectTo = [this, shown, port = parsed->port](const QHostAddress& ip) {
        VeltoAgent agent;
        agent.name = shown;
        agent.ip = ip.toString();
        agent.addr = connectAddress(ip, port);
        agent.controlPort = port;
        tapAgent(agent);
    };
    if (parsed->literal) {
        connectTo(QHostAddress(parsed->host));
        return;
    }
    // The lookup runs on Qt's own worker threads; the answer comes back on this thread and is
    // dropped if the flow is gone by then. It is part of the attempt: taps meanwhile wait.
    VeltoAgent lookingUp;
    lookingUp.name = shown;
    begin(lookingUp);
    QHostInfo::lookupHost(
        parsed->host, this, [this, host = parsed->host, connectTo](const QHostInfo& info) {
            end();
            const QList<QHostAddress> found = info.addresses();
            if (info.error() != QHostInfo::NoError || found.isEmpty()) {
                deps_.notify(ConnectFlow::tr("Не удалось найти компьютер: %1").arg(host));
                return;
            }
            // IPv4 first: it is what the agents announce on a LAN.
            QHostAddress chosen = found.first();
            for (const QHostAddress& address : found) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = address;
                    break;
                }
            }
            connectTo(chosen);
        });
}

bool isThisComputer(const VeltoAgent& agent) {
    const QHostAddress ip = withoutScope(agentIp(agent));
    if (ip.isNull()) {
        return false;
    }
    // Connecting to the unspecified address reaches this machine too.
    if (ip.isLoopback() || ip.isEqual(QHostAddress::AnyIPv4, QHostAddress::TolerantConversion) ||
        ip == QHostAddress(QHostAddress::AnyIPv6)) {
        return true;
    }
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : own) {
        if (withoutScope(address).isEqual(ip, QHostAddress::TolerantConversion)) {
            return true;
        }
    }
    return false;
}

} // namespace velto::app
