#pragma once

#include "discovery/device_info.h"
#include "discovery/msg.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

// A device that answered or announced itself during one search.
struct FoundDevice {
    // As carried by the first accepted datagram of that device.
    DeviceInfo info;
    // That datagram's source address, dotted decimal, no port.
    std::string ip;
    bool operator==(const FoundDevice&) const = default;
};

// Sends one probe from every usable interface (to its broadcast address and to
// 255.255.255.255) and one to 127.0.0.1, all on `port`, then collects responses and
// announcements until `wait` has passed. One entry per device id, the first datagram winning;
// order undefined. A wait of zero returns at once with nothing. Never fails.
std::vector<FoundDevice> discover_detailed(const DeviceInfo& self,
                                           std::chrono::milliseconds wait,
                                           std::uint16_t port = discovery_port);

} // namespace velto
