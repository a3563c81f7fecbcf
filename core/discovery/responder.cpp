#include "discovery/responder.h"

#include "common/line_logger.h"
#include "common/terminal_text.h"
#include "discovery/announce_schedule.h"
#include "discovery/log_text.h"
#include "discovery/probe_log_limit.h"
#include "discovery/udp_socket.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds how long a set stop flag goes unnoticed.
constexpr std::chrono::milliseconds receive_timeout{500};

// The broadcast address of 127/8, which is not among the listed interfaces.
constexpr Ipv4 loopback_broadcast = ipv4(127, 255, 255, 255);

// Broadcasts the announcement from every interface listed now, each from a socket of its own
// bound to that interface's address. Returns the interfaces it listed.
std::vector<Iface> announce(std::string_view announcement, std::uint16_t port) {
    std::vector<Iface> ifaces = ipv4_interfaces();
    if (announcement.empty()) {
        return ifaces;
    }
    for (const Iface& iface : ifaces) {
        Result<UdpSocket> socket = bcast_socket(iface.ip, 0);
        if (!socket) {
            continue;
        }
        (void)socket.value().send_to(announcement, iface.broadcast, port);
        (void)socket.value().send_to(announcement, ipv4_limited_broadcast, port);
    }
    return ifaces;
}

// The probe's sender when the datagram is a probe with our magic; nothing otherwise.
std::optional<DeviceInfo> prober_of(std::string_view datagram) {
    std::optional<Msg> message = decode_msg(datagram);
    if (!message || !has_magic(*message)) {
        return std::nullopt;
    }
    if (auto* probe = std::get_if<msg::Probe>(&*message)) {
        return std::move(probe->from);
    }
    return std::nullopt;
}

} // namespace

bool is_answerable_source(Ipv4 address, std::uint16_t port, const std::vector<Iface>& ifaces) {
    const std::uint32_t first_octet = address.value >> 24;
    // 0/8 is "this network", 224/4 multicast, 240/4 reserved and the limited broadcast.
    if (port == 0 || first_octet == 0 || first_octet >= 224) {
        return false;
    }
    if (address == loopback_broadcast) {
        return false;
    }
    for (const Iface& iface : ifaces) {
        if (address == iface.broadcast) {
            return false;
        }
    }
    return true;
}

Result<void> run_agent_stoppable(const DeviceInfo& info,
                                 std::shared_ptr<const std::atomic<bool>> stop,
                                 const ResponderOptions& options) {
    if (!stop) {
        return Error{"the responder needs a stop flag"};
    }
    const auto log = options.log ? options.log : [](const std::string& line) {
        standard_log()->out(line);
    };

    Result<UdpSocket> opened = bcast_socket(ipv4_any, options.port);
    if (!opened) {
        return opened.error();
    }
    UdpSocket socket = std::move(opened).value();
    if (Result<void> timeout = socket.set_read_timeout(receive_timeout); !timeout) {
        return timeout.error();
    }

    log("[agent] " + info.name + " (" + info.os + ", " + info.id +
        ") слушает :" + std::to_string(options.port) + " — caps=" + debug_list(info.caps));
    std::vector<Iface> ifaces = ipv4_interfaces();
    for (const Iface& iface : ifaces) {
        log("[agent] интерфейс " + iface.name + " ip=" + to_text(iface.ip) +
            " bc=" + to_text(iface.broadcast) + (iface.vpn_like ? " (vpn-like)" : ""));
    }

    // Both replies carry the same description for the whole run, so they are built once.
    const std::string response = encode_msg(msg::Response{.device = info});
    const std::string announcement = encode_msg(msg::Announce{.device = info});
    AnnounceSchedule announcements;
    std::vector<char> buffer(max_datagram_size);
    ProbeLogLimit log_limit;

    while (!stop->load(std::memory_order_relaxed)) {
        if (announcements.take_due(Clock::now())) {
            ifaces = announce(announcement, options.port);
        }

        Result<std::optional<Datagram>> got = socket.receive(buffer);
        if (!got) {
            return got.error();
        }
        if (const auto held = log_limit.take_suppressed(Clock::now()); held > 0) {
            log("[agent] probe: ещё " + std::to_string(held) + " не записаны (повторы за 1 с)");
        }
        if (!got.value()) {
            continue;
        }
        const Datagram& datagram = *got.value();
        const std::optional<DeviceInfo> prober =
            prober_of(std::string_view(buffer.data(), datagram.size));
        if (!prober || !is_answerable_source(datagram.from, datagram.port, ifaces)) {
            continue;
        }
        // The prober may be gone already; it would simply not hear the answer.
        if (!response.empty()) {
            (void)socket.send_to(response, datagram.from, datagram.port);
        }
        if (log_limit.admit(datagram.from, Clock::now())) {
            log("[agent] probe от " + terminal_safe(prober->name) + " (" + to_text(datagram.from) +
                ":" + std::to_string(datagram.port) + ") → ответил");
        }
    }
    return {};
}

} // namespace velto
