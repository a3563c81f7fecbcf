#pragma once

#include "discovery/device_info.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velto {

// UDP port for probes and announcements on every host.
inline constexpr std::uint16_t discovery_port = 45300;
// Receivers accept only datagrams carrying exactly this text.
inline constexpr std::string_view discovery_magic = "VELTO1";
// Version senders write; receivers carry it but never compare it.
inline constexpr std::uint32_t discovery_version = 1;
// Receivers read at most this many bytes of a datagram.
inline constexpr std::size_t max_datagram_size = 8192;

// The three discovery datagrams. Each is one JSON object tagged by member "t".
namespace msg {

// A controller searching; agents answer it directly.
struct Probe {
    std::string magic{discovery_magic};
    std::uint32_t ver = discovery_version;
    DeviceInfo from;
    bool operator==(const Probe&) const = default;
};
// An agent's unicast answer to a probe.
struct Response {
    std::string magic{discovery_magic};
    std::uint32_t ver = discovery_version;
    DeviceInfo device;
    bool operator==(const Response&) const = default;
};
// An agent's periodic broadcast.
struct Announce {
    std::string magic{discovery_magic};
    std::uint32_t ver = discovery_version;
    DeviceInfo device;
    bool operator==(const Announce&) const = default;
};

} // namespace msg

using Msg = std::variant<msg::Probe, msg::Response, msg::Announce>;

// Compact JSON with the members in their fixed order ("t", "magic", "ver", then the device).
// Empty only when the text cannot be produced at all.
std::string encode_msg(const Msg& message);

// Parses one datagram: a single JSON object, optionally followed by JSON white space; member
// order is free, unknown members are ignored, every known member is required with its type.
// Nothing when the datagram is invalid. The magic is not checked here: see `has_magic`.
std::optional<Msg> decode_msg(std::string_view datagram);

// True when the message carries exactly the discovery magic.
bool has_magic(const Msg& message);

} // namespace velto
