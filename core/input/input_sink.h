#pragma once

#include "proto/input_event.h"

#include <memory>

namespace velto {

// Carries out a controller's input events on this computer. A sink is used by one thread at
// a time and released by the session's input thread when it ends.
class InputSink {
  public:
    virtual ~InputSink() = default;
    // Performs the event; failures are not reported, the next event is processed normally.
    virtual void apply(const InputEvent& event) = 0;
    // True when apply(event) is quick and may run on whichever thread received the event,
    // never two at once: then an event that finds the session's input idle is applied there
    // and then, without waking the input thread. Sinks tied to one thread keep the default.
    virtual bool applies_anywhere(const InputEvent&) const { return false; }
};

// A SynthSink scaled by `sens` when the synthesis facility opens, else a DryRun; writes a
// line saying which to standard output.
std::unique_ptr<InputSink> best_sink(double sens);

} // namespace velto
