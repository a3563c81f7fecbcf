#pragma once

#include "app/queued_facade.h"
#include "velto_ffi/input_json.h"

#include <QJsonObject>
#include <QStringList>

namespace velto::app {

// The facade with the core replaced: keeps the JSON text of every input event the page
// sends and counts connects and disconnects. Connects succeed unless `connectAnswers` says
// otherwise. With `missingLibrary` every input call fails as it does when the core library
// cannot be loaded.
class RecordingVelto : public testing::QueuedFacade {
  public:
    int key(const QString& name) override { return record(input_json::key(name)); }
    int text(const QString& s) override { return record(input_json::text(s)); }
    int move(double dx, double dy) override { return record(input_json::move(dx, dy)); }
    int scroll(double dy) override { return record(input_json::scroll(dy)); }
    int click(const QString& button) override { return record(input_json::click(button)); }
    int sessionState() override { return state; }

    void connect(const QString&,
                 const QString&,
                 const QString& pin,
                 QObject* receiver,
                 ConnectDone done) override {
        ++connects;
        pins.append(pin);
        std::optional<QJsonObject> reply = QJsonObject{{"ok", true}};
        if (!connectAnswers.isEmpty()) {
            reply = connectAnswers.takeFirst();
        }
        answer(receiver, std::move(done), reply);
    }
    void disconnect(QObject* receiver, Done done) override {
        ++disconnects;
        answer(receiver, std::move(done));
    }

    // Everything sent so far, then forgotten.
    QStringList take() {
        QStringList taken = sent;
        sent.clear();
        return taken;
    }

    QStringList sent;
    int connects = 0;
    int disconnects = 0;
    QStringList pins;
    // Answers for the coming connects; when none is left, they succeed.
    QList<std::optional<QJsonObject>> connectAnswers;
    // What the core says of the session, and what each input call returns.
    int state = 0;
    int inputStatus = 0;
    bool missingLibrary = false;

  private:
    int record(const QString& json) {
        if (missingLibrary) {
            throw CoreUnavailable("libvelto_core.so: cannot open shared object file");
        }
        sent.append(json);
        return inputStatus;
    }
};

} // namespace velto::app
