/*
 * Finds agents by sending a probe from one socket per interface plus a loopback one, then polling
 * those sockets in turn until the deadline. The sockets stay open after sending because an agent
 * answers to the address and port the probe came from. Datagrams from all of them pass through one
 * shared buffer and are merged into a map keyed by device id, which is finally moved out as the
 * result.
 */
#include "discovery/prober.h"

#include "discovery/interfaces.h"
#include "discovery/udp_socket.h"

#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace velto {
namespace {

// How long one socket may keep a pass waiting, and the pause between passes.
constexpr std::chrono::milliseconds receive_timeout{150};
constexpr std::chrono::milliseconds pass_pause{30};

std::optional<UdpSocket> open_probe_socket(Ipv4 address) {
    Result<UdpSocket> socket = bcast_socket(address, 0);
    if (!socket) {
        return std::nullopt;
    }
    // A blocking socket without a timeout could hold up the polling loop for good, so one that
    // cannot take it is dropped.
    if (!socket.value().set_read_timeout(receive_timeout)) {
        return std::nullopt;
    }
    return std::move(socket).value();
}

// The device an agent's datagram describes; nothing for probes, other magics and garbage.
std::optional<DeviceInfo> agent_device(std::string_view datagram) {
    std::optional<Msg> message = decode_msg(datagram);
    if (!message || !has_magic(*message)) {
        return std::nullopt;
    }
    if (auto* response = std::get_if<msg::Response>(&*message)) {
        return std::move(response->device);
    }
    if (auto* announce = std::get_if<msg::Announce>(&*message)) {
        return std::move(announce->device);
    }
    return std::nullopt;
}

} // namespace

std::vector<FoundDevice>
discover_detailed(const DeviceInfo& self, std::chrono::milliseconds wait, std::uint16_t port) {
    const std::string probe = encode_msg(msg::Probe{.from = self});

    std::vector<UdpSocket> sockets;
    for (const Iface& iface : ipv4_interfaces()) {
        std::optional<UdpSocket> socket = open_probe_socket(iface.ip);
        if (!socket) {
            continue;
        }
        // Send failures (no route, interface down) only mean nobody hears this copy.
        (void)socket->send_to(probe, iface.broadcast, port);
        (void)socket->send_to(probe, ipv4_limited_broadcast, port);
        sockets.push_back(std::move(*socket));
    }
    // Reaches an agent on this very computer.
    if (std::optional<UdpSocket> socket = open_probe_socket(ipv4_loopback)) {
        (void)socket->send_to(probe, ipv4_loopback, port);
        sockets.push_back(std::move(*socket));
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::map<std::string, FoundDevice> found;
    std::vector<char> buffer(max_datagram_size);
    // The deadline is checked between passes only. With three silent sockets a pass takes about 3
    // × 150 + 30 = 480 ms, so a wait of 1000 ms ends after the third pass, at about 1440 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        for (UdpSocket& socket : sockets) {
            Result<std::optional<Datagram>> got = socket.receive(buffer);
            if (!got || !got.value()) {
                continue;
            }
            const Datagram& datagram = *got.value();
            std::optional<DeviceInfo> device =
                agent_device(std::string_view(buffer.data(), datagram.size));
            // One device may be heard several times, through different sockets or as both a
            // response and an announcement; later copies are ignored.
            if (device && !found.contains(device->id)) {
                // Copied before the device is moved into its entry, since the move leaves
                // device->id unspecified.
                std::string id = device->id;
                found.emplace(std::move(id),
                              FoundDevice{std::move(*device), to_text(datagram.from)});
            }
        }
        // With no sockets there is nothing to poll, so one sleep covers the rest of the wait.
        std::this_thread::sleep_for(sockets.empty() ? deadline - std::chrono::steady_clock::now()
                                                    : pass_pause);
    }

    std::vector<FoundDevice> out;
    out.reserve(found.size());
    for (auto& [id, device] : found) {
        out.push_back(std::move(device));
    }
    return out;
}

} // namespace velto
