// Arbitrary bytes as an input event text: decoding never crashes or throws, and whatever
// decodes encodes again and decodes to the same event.
#include "proto/decode.h"
#include "proto/encode.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velto::Result<velto::InputEvent> event = velto::decode_input_event(text);
    if (!event) {
        return 0;
    }
    const velto::Result<std::string> json = velto::encode(event.value());
    if (!json) {
        std::abort();
    }
    const velto::Result<velto::InputEvent> again = velto::decode_input_event(json.value());
    if (!again || !(again.value() == event.value())) {
        std::abort();
    }
    return 0;
}
