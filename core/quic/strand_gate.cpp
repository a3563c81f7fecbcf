#include "quic/strand_gate.h"

namespace velto {
namespace {

// How many gates the calling thread holds: 0 or 1.
thread_local int gates_held = 0;

} // namespace

StrandGate::Entry StrandGate::try_enter() {
    if (gates_held > 0 || !mutex_.try_lock()) {
        return Entry();
    }
    ++gates_held;
    return Entry(this);
}

void StrandGate::enter() {
    mutex_.lock();
    ++gates_held;
}

void StrandGate::leave() {
    --gates_held;
    mutex_.unlock();
}

bool StrandGate::held_here() {
    return gates_held > 0;
}

} // namespace velto
