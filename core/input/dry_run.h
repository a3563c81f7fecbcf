#pragma once

#include "input/input_sink.h"

namespace velto {

// Stands in when input cannot be synthesised: writes each event to standard output instead.
class DryRun final : public InputSink {
  public:
    void apply(const InputEvent& event) override;
};

} // namespace velto
