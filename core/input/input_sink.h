#pragma once

#include "proto/input_event.h"

#include <memory>

namespace velto {

// Carries out a controller's input events on this computer. A sink is used by one thread
// and released when that thread ends.
class InputSink {
  public:
    virtual ~InputSink() = default;
    // Performs the event; failures are not reported, the next event is processed normally.
    virtual void apply(const InputEvent& event) = 0;
};

// A SynthSink scaled by `sens` when the synthesis facility opens, else a DryRun; writes a
// line saying which to standard output.
std::unique_ptr<InputSink> best_sink(double sens);

} // namespace velto
