#pragma once

#include "velto_ffi/core_binding.h"
#include "velto_ffi/velto.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>

namespace velto::app::testing {

// The facade with a scripted core: connect answers from a queue (a little later, on the
// interface thread, as the real worker does), the trust list lives in memory.
class FakeVelto : public Velto {
  public:
    struct Connect {
        QString addr;
        QString name;
        QString pin;
    };

    FakeVelto()
        : Velto(std::make_shared<CoreBinding>(QStringLiteral("/nonexistent"),
                                              QStringLiteral("missing.so"))) {}

    void connect(const QString& addr,
                 const QString& name,
                 const QString& pin,
                 QObject* receiver,
                 ConnectDone done) override {
        connects.push_back({addr, name, pin});
        std::optional<QJsonObject> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        QPointer<QObject> guard(receiver);
        QTimer::singleShot(0, qApp, [this, guard, answer, done = std::move(done)] {
            ++delivered;
            if (guard) {
                done(answer);
            }
        });
    }

    QList<QJsonObject> trustList() override {
        ++trustListCalls;
        return peers;
    }

    bool trustRemove(const QString& fingerprint) override {
        removed.append(fingerprint);
        for (qsizetype i = 0; i < peers.size(); ++i) {
            if (peers[i].value(QLatin1String("fingerprint")).toString() == fingerprint) {
                peers.removeAt(i);
                return true;
            }
        }
        return false;
    }

    bool trustRename(const QString& fingerprint, const QString& name) override {
        renamed.append({fingerprint, name});
        for (QJsonObject& peer : peers) {
            if (peer.value(QLatin1String("fingerprint")).toString() == fingerprint) {
                peer.insert(QLatin1String("name"), name);
                return true;
            }
        }
        return false;
    }

    // Answers for the coming connects, in order; nullopt is a worker that failed.
    std::deque<std::optional<QJsonObject>> answers;
    std::vector<Connect> connects;
    QList<QJsonObject> peers;
    QStringList removed;
    QList<QPair<QString, QString>> renamed;
    int trustListCalls = 0;
    // Connect answers handed back so far (also those whose receiver was gone).
    std::size_t delivered = 0;
};

} // namespace velto::app::testing
