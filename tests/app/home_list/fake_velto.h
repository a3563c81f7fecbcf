#pragma once

#include "app/queued_facade.h"
#include "velto_ffi/velto.h"

#include <QJsonObject>

#include <deque>
#include <optional>

namespace velto::app::testing {

// The facade with a scripted core: connect answers from a queue, the trust list in memory,
// every answer handed back on the event loop a little later, as the real workers do.
class FakeVelto : public QueuedFacade {
  public:
    struct Connect {
        QString addr;
        QString name;
        QString pin;
        // Made through connectLegacy: the person agreed to the older pairing.
        bool legacy = false;
    };

    void connect(const QString& addr,
                 const QString& name,
                 const QString& pin,
                 QObject* receiver,
                 ConnectDone done) override {
        record({addr, name, pin, false}, receiver, std::move(done));
    }

    void connectLegacy(const QString& addr,
                       const QString& name,
                       const QString& pin,
                       QObject* receiver,
                       ConnectDone done) override {
        record({addr, name, pin, true}, receiver, std::move(done));
    }

    void disconnect(QObject* receiver, Done done) override {
        ++disconnects;
        log << "disconnect";
        answer(receiver, [this, done = std::move(done)] {
            log << "disconnected";
            done();
        });
    }

    void trustList(QObject* receiver, TrustDone done) override {
        ++trustListCalls;
        answer(receiver, std::move(done),
               listError ? TrustListing{{}, listError} : TrustListing{peers, std::nullopt});
    }

    void trustRemove(const QString& fingerprint, QObject* receiver, ErrorDone done) override {
        removed.append(fingerprint);
        if (!changeError) {
            peers.removeIf([&](const QJsonObject& peer) {
                return peer.value(QLatin1String("fingerprint")).toString() == fingerprint;
            });
        }
        answer(receiver, std::move(done), changeError);
    }

    void trustRename(const QString& fingerprint,
                     const QString& name,
                     QObject* receiver,
                     ErrorDone done) override {
        renamed.append({fingerprint, name});
        for (QJsonObject& peer : peers) {
            if (!changeError &&
                peer.value(QLatin1String("fingerprint")).toString() == fingerprint) {
                peer.insert(QLatin1String("name"), name);
            }
        }
        answer(receiver, std::move(done), changeError);
    }

    int sessionState() override { return state; }

    // Answers for the coming connects, in order; nullopt is a worker that failed.
    std::deque<std::optional<QJsonObject>> answers;
    std::vector<Connect> connects;
    QList<QJsonObject> peers;
    // The list cannot be read / a change cannot be saved, and why.
    std::optional<CoreError> listError;
    std::optional<CoreError> changeError;
    QStringList removed;
    QList<QPair<QString, QString>> renamed;
    int trustListCalls = 0;
    int disconnects = 0;
    // The session calls in order: "connect", "disconnect", "disconnected" (its answer).
    QStringList log;
    // What sessionState() answers.
    int state = 0;
    // Connect answers handed to a receiver that was still there.
    std::size_t delivered = 0;

  private:
    void record(Connect made, QObject* receiver, ConnectDone done) {
        connects.push_back(std::move(made));
        log << "connect";
        std::optional<QJsonObject> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        answer(
            receiver,
            [this, done = std::move(done)](std::optional<QJsonObject> reply) {
                ++delivered;
                done(std::move(reply));
            },
            next);
    }
};

} // namespace velto::app::testing
