// Arbitrary bytes as a control message body: decoding never crashes or throws, and whatever
// decodes encodes again and decodes to the same message.
#include "proto/decode.h"
#include "proto/encode.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velto::Result<velto::ControlMsg> message = velto::decode_control_msg(text);
    if (!message) {
        return 0;
    }
    const velto::Result<std::string> json = velto::encode(message.value());
    if (!json) {
        std::abort();
    }
    const velto::Result<velto::ControlMsg> again = velto::decode_control_msg(json.value());
    if (!again || !(again.value() == message.value())) {
        std::abort();
    }
    return 0;
}
