#pragma once

#include "velto_ffi/input_json.h"
#include "velto_ffi/velto.h"

#include <QStringList>

namespace velto::app {

// The facade with the core replaced: keeps the JSON text of every input event the page
// sends and counts disconnects. With `missingLibrary` every call fails as it does when the
// core library cannot be loaded.
class RecordingVelto : public Velto {
  public:
    int key(const QString& name) override { return record(input_json::key(name)); }
    int text(const QString& s) override { return record(input_json::text(s)); }
    int move(double dx, double dy) override { return record(input_json::move(dx, dy)); }
    int scroll(double dy) override { return record(input_json::scroll(dy)); }
    int click(const QString& button) override { return record(input_json::click(button)); }
    int disconnectRaw() override {
        ++disconnects;
        failIfMissing();
        return 0;
    }

    // Everything sent so far, then forgotten.
    QStringList take() {
        QStringList taken = sent;
        sent.clear();
        return taken;
    }

    QStringList sent;
    int disconnects = 0;
    bool missingLibrary = false;

  private:
    int record(const QString& json) {
        failIfMissing();
        sent.append(json);
        return 0;
    }
    void failIfMissing() const {
        if (missingLibrary) {
            throw CoreUnavailable("libvelto_core.so: cannot open shared object file");
        }
    }
};

} // namespace velto::app
