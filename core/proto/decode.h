#pragma once

#include "common/result.h"
#include "proto/control_msg.h"
#include "proto/input_event.h"

#include <string_view>

namespace velto {

// Deepest nesting of arrays and objects a decoder accepts; the message object is level 1.
inline constexpr int max_json_depth = 128;

// Decodes one JSON object, optionally surrounded by whitespace, as a control message. The tag
// "m" may stand anywhere; members the variant lacks are skipped whatever their value; a
// repeated tag or known member is an error. Never throws.
Result<ControlMsg> decode_control_msg(std::string_view json);

// Decodes a bare input event object (tag "t") by the same rules.
Result<InputEvent> decode_input_event(std::string_view json);

} // namespace velto
