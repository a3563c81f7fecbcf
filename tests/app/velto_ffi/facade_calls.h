/*
 * Turns the facade's callback calls into plain ones that return their answer, so that tests read
 * top to bottom. Most helpers hand a lambda to await(), which supplies a receiver and a callback
 * and runs waitUntil() until the answer is stored. An answer that never comes fails the test
 * there, and the helper then returns a fallback so that the caller can go on.
 */
#pragma once

// The facade's calls that answer in a worker, made and waited for on the event loop.
#include "velto_ffi/velto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velto::app {

// Runs the event loop until `done` holds or five seconds pass.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any event is handled, so one that already holds returns at
    // once. Each pass is capped at 20 ms to come back to the timeout check.
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// One call that answers in a worker, waited for: `call(receiver, done)`.
template <class Answer, class Call> std::optional<Answer> await(Call call) {
    // The callback writes to a local by reference. After a timeout the receiver dies with this
    // function, and the facade drops answers for a dead receiver, so a late one cannot reach the
    // lost local.
    QObject receiver;
    std::optional<Answer> result;
    call(&receiver, [&](Answer answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return result;
}

// `legacy`: the attempt the person agreed to pair by the older proof.
inline std::optional<QJsonObject> connectNow(Velto& velto, bool legacy = false) {
    // Two optionals are nested here: the outer is empty on a timeout, the inner when the worker
    // failed. Both come out as nullopt, but only the timeout has also failed the test in await().
    return await<std::optional<QJsonObject>>([&](QObject* receiver, Velto::ConnectDone done) {
               const QString addr = QStringLiteral("10.0.0.2:45400");
               const QString name = QStringLiteral("Пульт");
               const QString pin = QStringLiteral("123456");
               if (legacy) {
                   velto.connectLegacy(addr, name, pin, receiver, std::move(done));
               } else {
                   velto.connect(addr, name, pin, receiver, std::move(done));
               }
           })
        .value_or(std::nullopt);
}

inline std::optional<QList<VeltoAgent>> discoverNow(Velto& velto) {
    return await<std::optional<QList<VeltoAgent>>>(
               [&](QObject* receiver, Velto::DiscoverDone done) {
                   velto.discover(receiver, std::move(done));
               })
        .value_or(std::nullopt);
}

inline QJsonObject identityNow(Velto& velto) {
    // The fallback differs from the empty object that identity() gives for an unreadable answer,
    // so a timeout cannot pass for that.
    return await<QJsonObject>([&](QObject* receiver, Velto::ObjectDone done) {
               velto.identity(QString(), receiver, std::move(done));
           })
        .value_or(QJsonObject{{"no", "answer"}});
}

inline QJsonObject serveStartNow(Velto& velto, const QString& name = {}) {
    return await<QJsonObject>([&](QObject* receiver, Velto::ObjectDone done) {
               velto.serveStart(name, receiver, std::move(done));
           })
        .value_or(QJsonObject{{"no", "answer"}});
}

inline QJsonObject serveStatusNow(Velto& velto) {
    return await<QJsonObject>([&](QObject* receiver, Velto::ObjectDone done) {
               velto.serveStatus(receiver, std::move(done));
           })
        .value_or(QJsonObject{{"no", "answer"}});
}

inline TrustListing trustListNow(Velto& velto) {
    return await<TrustListing>([&](QObject* receiver, Velto::TrustDone done) {
               velto.trustList(receiver, std::move(done));
           })
        .value_or(TrustListing{{}, CoreError{"no answer", ""}});
}

// The error answer of one of the calls that report only success or failure.
using ErrorCall = std::function<void(Velto&, QObject*, Velto::ErrorDone)>;
inline std::optional<CoreError> errorNow(Velto& velto, const ErrorCall& call) {
    // An empty optional means success here, so a timeout has to become an error of its own.
    return await<std::optional<CoreError>>([&](QObject* receiver, Velto::ErrorDone done) {
               call(velto, receiver, std::move(done));
           })
        .value_or(CoreError{"no answer", ""});
}

inline const ErrorCall kStop = [](Velto& v, QObject* r, Velto::ErrorDone d) {
    v.serveStop(r, std::move(d));
};
inline const ErrorCall kServeDisconnect = [](Velto& v, QObject* r, Velto::ErrorDone d) {
    v.serveDisconnect(QStringLiteral("ab12"), r, std::move(d));
};
inline const ErrorCall kRemove = [](Velto& v, QObject* r, Velto::ErrorDone d) {
    v.trustRemove(QStringLiteral("ab"), r, std::move(d));
};
inline const ErrorCall kRename = [](Velto& v, QObject* r, Velto::ErrorDone d) {
    v.trustRename(QStringLiteral("ab"), QStringLiteral("новое"), r, std::move(d));
};

inline void disconnectNow(Velto& velto) {
    // This callback carries no value, so await(), which stores an Answer, does not fit and a flag
    // is used.
    QObject receiver;
    bool done = false;
    velto.disconnect(&receiver, [&] { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done; }));
}

} // namespace velto::app
