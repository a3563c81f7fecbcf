// Finding the agents on the local network for the computer list.
#include "cabi/boundary.h"
#include "cabi/result_text.h"
#include "discovery/prober.h"
#include "velto_core.h"

#include <chrono>
#include <optional>
#include <string>

namespace velto {
namespace {

char* discover_text(std::uint32_t milliseconds) {
    // The searching side describes itself as a controller under the host name.
    const DeviceInfo self = DeviceInfo::create("controller", std::nullopt, 0, {});
    const std::vector<FoundDevice> found =
        discover_detailed(self, std::chrono::milliseconds(milliseconds));

    // Fixed records: members keep this order.
    nlohmann::ordered_json agents = nlohmann::ordered_json::array();
    for (const FoundDevice& device : found) {
        agents.push_back(nlohmann::ordered_json::object(
            {{"name", device.info.name},
             {"os", device.info.os},
             {"ip", device.ip},
             {"control_port", device.info.control_port},
             {"addr", device.ip + ":" + std::to_string(device.info.control_port)}}));
    }
    return json_text(agents);
}

} // namespace
} // namespace velto

extern "C" VELTO_EXPORT char* velto_discover(uint32_t milliseconds) {
    return velto::guarded([milliseconds] { return velto::discover_text(milliseconds); },
                          [] { return velto::cstr("null"); });
}
