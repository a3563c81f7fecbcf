#include "pad/pad_sender.h"

#include "velto_ffi/velto.h"

namespace velto::app {
namespace {

template <class Send> void ignoringFailure(Send send) {
    try {
        send();
    } catch (const CoreUnavailable&) {
        // Without the library there is no session to tell; the gesture is simply lost.
    }
}

} // namespace

void PadSender::move(double dx, double dy) {
    ignoringFailure([&] { core_.move(dx, dy); });
}

void PadSender::scroll(double steps) {
    ignoringFailure([&] { core_.scroll(steps); });
}

void PadSender::click(const QString& button) {
    ignoringFailure([&] { core_.click(button); });
}

void PadSender::key(const QString& name) {
    ignoringFailure([&] { core_.key(name); });
}

void PadSender::text(const QString& s) {
    ignoringFailure([&] { core_.text(s); });
}

} // namespace velto::app
