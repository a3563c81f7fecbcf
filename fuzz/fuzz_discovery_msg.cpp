// Feeds arbitrary datagrams to the discovery decoder. Whatever it accepts must survive a trip
// through the encoder unchanged.
#include "discovery/msg.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const std::optional<velto::Msg> decoded = velto::decode_msg(datagram);
    if (!decoded) {
        return 0;
    }
    (void)velto::has_magic(*decoded);
    if (velto::decode_msg(velto::encode_msg(*decoded)) != decoded) {
        std::abort();
    }
    return 0;
}
