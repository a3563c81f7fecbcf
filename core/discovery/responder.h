#pragma once

#include "common/result.h"
#include "discovery/device_info.h"
#include "discovery/interfaces.h"
#include "discovery/msg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto {

struct ResponderOptions {
    // Where probes arrive and announcements go.
    std::uint16_t port = discovery_port;
    // Takes each diagnostic line without its line feed; empty means the standard log.
    std::function<void(const std::string& line)> log;
};

// Answers probes on the discovery port and announces the agent on every interface every five
// seconds (the first at once), until `stop` is set (seen within about half a second) or a
// socket error ends it. Returns that error, or success when stopped.
Result<void> run_agent_stoppable(const DeviceInfo& info,
                                 std::shared_ptr<const std::atomic<bool>> stop,
                                 const ResponderOptions& options = {});

// Whether a probe's source may be answered: a unicast host address with a port, and not the
// broadcast address of any local interface or of loopback. Answering anything else would turn one
// forged probe into a broadcast.
bool is_answerable_source(Ipv4 address, std::uint16_t port, const std::vector<Iface>& ifaces);

} // namespace velto
