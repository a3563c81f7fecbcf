#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The port an agent's QUIC control service listens on.
inline constexpr std::uint16_t default_control_port = 45400;

// A device's self-description as it travels in discovery datagrams.
struct DeviceInfo {
    // 16 lower-case hex digits derived from `name` and `role` only, so a device keeps its id
    // across restarts and two devices with the same name and role share one.
    std::string id;
    std::string name;
    // Short lower-case operating-system word ("linux", "macos", ...).
    std::string os;
    // "agent" (offers control of itself) or "controller" (searching).
    std::string role;
    // What an agent offers ("input"); a controller sends none.
    std::vector<std::string> caps;
    // Port of the agent's control service; 0 for a controller.
    std::uint16_t control_port = 0;

    bool operator==(const DeviceInfo&) const = default;

    // This device's description: an absent name means the host name; `os` is this system's
    // word and `id` follows from the name and the role.
    static DeviceInfo create(std::string role,
                             std::optional<std::string> name,
                             std::uint16_t control_port,
                             std::vector<std::string> caps);
};

// 64-bit FNV-1a over the name's bytes, one "/" and the role's bytes, from a fixed start state,
// written as 16 zero-padded lower-case hex digits.
std::string device_id(std::string_view name, std::string_view role);

} // namespace velto
