#include "pad/pad_sender.h"

#include "pad/remote_session.h"
#include "velto_ffi/velto.h"

namespace velto::app {
namespace {

// velto_input: no session, or the session is gone.
constexpr int kNoSession = -2;
constexpr int kSessionGone = -3;

} // namespace

template <class Send> void PadSender::send(Send send) {
    if (!session_.isOpen()) {
        return;
    }
    try {
        const int status = send();
        if (status == kNoSession || status == kSessionGone) {
            session_.reportLost();
        }
    } catch (const CoreUnavailable&) {
        // Without the library there is no session to tell; the gesture is simply lost.
    }
}

void PadSender::move(double dx, double dy) {
    send([&] { return core_.move(dx, dy); });
}

void PadSender::scroll(double steps) {
    send([&] { return core_.scroll(steps); });
}

void PadSender::click(const QString& button) {
    send([&] { return core_.click(button); });
}

void PadSender::key(const QString& name) {
    send([&] { return core_.key(name); });
}

void PadSender::text(const QString& s) {
    send([&] { return core_.text(s); });
}

} // namespace velto::app
