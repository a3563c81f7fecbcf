#include "discovery/device_info.h"

#include "common/host.h"

#include <cstdio>
#include <utility>

namespace velto {
namespace {

// Not the usual FNV offset basis: a fixed start state of our own, so ids are our own too.
constexpr std::uint64_t id_start_state = 0x14650fb0739d0383ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t mix(std::uint64_t state, std::string_view bytes) {
    for (const char c : bytes) {
        state = (state ^ static_cast<unsigned char>(c)) * fnv_prime;
    }
    return state;
}

} // namespace

std::string device_id(std::string_view name, std::string_view role) {
    const std::uint64_t state = mix(mix(mix(id_start_state, name), "/"), role);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(state));
    return text;
}

DeviceInfo DeviceInfo::create(std::string role,
                              std::optional<std::string> name,
                              std::uint16_t control_port,
                              std::vector<std::string> caps) {
    DeviceInfo info;
    info.name = name ? std::move(*name) : host_name();
    info.id = device_id(info.name, role);
    info.os = os_name();
    info.role = std::move(role);
    info.caps = std::move(caps);
    info.control_port = control_port;
    return info;
}

} // namespace velto
