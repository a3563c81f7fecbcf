#pragma once

#include "common/result.h"
#include "proto/control_msg.h"
#include "proto/input_event.h"

#include <string>

namespace velto {

// Appends the compact JSON form of the message: members in declaration order, absent
// optional texts as null, numbers in their shortest round-trip form (non-finite ones as
// null), no whitespace. Fails only for a text that is not valid UTF-8, which JSON cannot
// carry; `out` then holds a partial object the caller must discard.
Result<void> append_encoded(std::string& out, const ControlMsg& message);

// Appends the compact JSON form of a bare input event (tag member "t").
Result<void> append_encoded(std::string& out, const InputEvent& event);

// The message or event as a fresh JSON text.
Result<std::string> encode(const ControlMsg& message);
Result<std::string> encode(const InputEvent& event);

} // namespace velto
