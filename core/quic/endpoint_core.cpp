#include "quic/endpoint_core.h"

#include "quic/connection_core.h"
#include "quic/udp_batch.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <gnutls/crypto.h>

#include <array>

namespace velto {
namespace {

// Datagrams taken per wake-up before other work on the strand gets its turn, and per call.
constexpr size_t receive_batch = 64;
constexpr size_t receive_slots = 32;
// Room for the datagrams of many peers while the strand catches up: a datagram the kernel
// drops costs a retransmission, and far more time than one that waits. The kernel caps it at
// net.core.rmem_max.
constexpr int socket_receive_buffer = 4 << 20;
// Clients must pad their first packet to this size; shorter unknown packets get no answer,
// so this endpoint never amplifies traffic towards a forged source.
constexpr size_t min_initial_size = 1200;
// How long a client has to come back with the token of our Retry.
constexpr ngtcp2_duration retry_token_lifetime = 10 * NGTCP2_SECONDS;

// "0.0.0.0:45400" or "[::]:45400".
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

} // namespace

EndpointCore::EndpointCore(asio::io_context& context, std::optional<QuicServerConfig> server)
    : context_(context.get_executor()), strand_(make_quic_strand(context)), socket_(strand_),
      server_(std::move(server)), admission_(server_ ? server_->admission : AdmissionLimits{}),
      changed_(strand_) {
    gnutls_rnd(GNUTLS_RND_KEY, reset_key_.data(), reset_key_.size());
    gnutls_rnd(GNUTLS_RND_KEY, token_key_.data(), token_key_.size());
}

Result<std::shared_ptr<EndpointCore>> EndpointCore::open(asio::io_context& context,
                                                         const asio::ip::udp::endpoint& bind_to,
                                                         std::optional<QuicServerConfig> server) {
    auto core = std::make_shared<EndpointCore>(context, std::move(server));
    asio::error_code error;
    core->socket_.open(bind_to.protocol(), error);
    if (!error && bind_to.address().is_v6() && bind_to.address().is_unspecified()) {
        // Every IPv6 address and, as mapped addresses, every IPv4 one: one socket serves both,
        // whatever the system's default for new sockets.
        core->socket_.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) {
        core->socket_.bind(bind_to, error);
    }
    if (!error) {
        // Best effort: a smaller buffer only drops earlier under load.
        asio::error_code ignored;
        core->socket_.set_option(asio::socket_base::receive_buffer_size(socket_receive_buffer),
                                 ignored);
    }
    if (!error) {
        // Sends never wait: a datagram the kernel cannot take now is lost, and QUIC recovers.
        core->socket_.non_blocking(true, error);
    }
    if (!error) {
        core->local_ = core->socket_.local_endpoint(error);
    }
    if (error) {
        return Error{"cannot bind UDP " + endpoint_text(bind_to) + ": " + error.message(),
                     ErrorCode::bind};
    }
    asio::co_spawn(core->strand_, core->receive_loop(), asio::detached);
    return core;
}

asio::awaitable<void> EndpointCore::receive_loop() {
    auto self = shared_from_this();
    ReceiveBatch batch(receive_slots);
    while (!shut_down_) {
        asio::error_code error;
        co_await socket_.async_wait(asio::socket_base::wait_read,
                                    asio::redirect_error(asio::use_awaitable, error));
        if (shut_down_ || error == asio::error::operation_aborted ||
            error == asio::error::bad_descriptor) {
            break;
        }
        // Everything the socket holds is dispatched before any connection flushes: each
        // connection's pump was only scheduled and runs after this batch.
        for (size_t taken = 0; taken < receive_batch && !shut_down_;) {
            const size_t count = batch.receive(socket_.native_handle(), error);
            if (error == asio::error::would_block) {
                break;
            }
            if (error == asio::error::bad_descriptor) {
                co_return;
            }
            if (error) {
                // ICMP errors surface here as failed receives; the socket itself is still fine.
                ++taken;
                continue;
            }
            for (size_t i = 0; i < count && !shut_down_; ++i) {
                if (!batch.truncated(i)) {
                    dispatch(batch.payload(i), batch.sender(i));
                }
            }
            taken += count;
            if (count < batch.slots()) {
                // The socket is empty; a datagram arriving now wakes the wait again.
                break;
            }
        }
    }
}

void EndpointCore::dispatch(std::span<const uint8_t> datagram,
                            const asio::ip::udp::endpoint& from) {
    ngtcp2_version_cid ids{};
    const int rv =
        ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), connection_id_length);
    const bool long_header = !datagram.empty() && (datagram[0] & 0x80) != 0;
    if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
        if (server_ && datagram.size() >= min_initial_size) {
            std::array<uint8_t, 256> packet;
            const uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
            uint8_t unused = 0;
            gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
            const auto size = ngtcp2_pkt_write_version_negotiation(
                packet.data(), packet.size(), unused, ids.scid, ids.scidlen, ids.dcid, ids.dcidlen,
                versions, 1);
            if (size > 0) {
                send(from,
                     {reinterpret_cast<const char*>(packet.data()), static_cast<size_t>(size)});
            }
        }
        return;
    }
    if (rv != 0) {
        return;
    }
    const std::string dcid(reinterpret_cast<const char*>(ids.dcid), ids.dcidlen);
    if (auto found = routes_.find(dcid); found != routes_.end()) {
        auto connection = found->second;
        connection->on_datagram(datagram);
        return;
    }
    answer_unknown(datagram, from, long_header, {ids.dcid, ids.dcidlen});
}

void EndpointCore::answer_unknown(std::span<const uint8_t> datagram,
                                  const asio::ip::udp::endpoint& from,
                                  bool long_header,
                                  std::span<const uint8_t> dcid) {
    if (!server_) {
        // A stateless reset carries no known CID; the connection checks the token itself.
        if (!long_header) {
            const auto targets = connections_;
            for (const auto& connection : targets) {
                connection->on_datagram(datagram);
            }
        }
        return;
    }
    if (long_header) {
        if (datagram.size() >= min_initial_size) {
            admit(datagram, from);
        }
        return;
    }
    // A short-header packet for a connection this endpoint forgot (e.g. after a restart):
    // a stateless reset tells the peer at once. It is kept shorter than the packet that
    // caused it, so two endpoints can never keep resetting each other.
    constexpr size_t token_size = NGTCP2_STATELESS_RESET_TOKENLEN;
    constexpr size_t min_reset = NGTCP2_MIN_STATELESS_RESET_RANDLEN + token_size + 1;
    if (datagram.size() <= min_reset) {
        return;
    }
    const size_t size = std::min<size_t>(datagram.size() - 1, 43);
    std::array<uint8_t, 43> random;
    gnutls_rnd(GNUTLS_RND_NONCE, random.data(), random.size());
    const auto token = reset_token(reset_key_, dcid);
    std::array<uint8_t, 64> packet;
    const auto written = ngtcp2_pkt_write_stateless_reset(
        packet.data(), packet.size(), token.data(), random.data(), size - token_size);
    if (written > 0) {
        send(from, {reinterpret_cast<const char*>(packet.data()), static_cast<size_t>(written)});
    }
}

void EndpointCore::admit(std::span<const uint8_t> datagram, const asio::ip::udp::endpoint& from) {
    ngtcp2_pkt_hd initial{};
    if (ngtcp2_accept(&initial, datagram.data(), datagram.size()) != 0) {
        return;
    }
    const auto now = monotonic_now();
    std::optional<ngtcp2_cid> retried_from;
    if (initial.token.len > 0) {
        ngtcp2_cid original{};
        if (ngtcp2_crypto_verify_retry_token(&original, initial.token.base, initial.token.len,
                                             token_key_.data(), token_key_.size(), initial.version,
                                             from.data(), from.size(), &initial.dcid,
                                             retry_token_lifetime, now) != 0) {
            return;
        }
        retried_from = original;
    }
    const auto decision = admission_.decide(from.address(), retried_from.has_value());
    switch (decision.action) {
    case Admission::Decision::Action::retry:
        send_retry(initial, from);
        return;
    case Admission::Decision::Action::ignore:
        return;
    case Admission::Decision::Action::admit:
        break;
    }
    auto engine =
        QuicEngine::server(*server_, datagram, local_, from, reset_key_, now, retried_from);
    if (!engine) {
        return;
    }
    if (decision.displaced != nullptr) {
        displace(decision.displaced);
    }
    auto connection =
        std::make_shared<ConnectionCore>(shared_from_this(), std::move(engine.value()), from);
    add(connection);
    admission_.add(connection.get(), from.address(), retried_from.has_value());
    accept_queue_.push_back(connection);
    changed_.notify();
    connection->on_datagram(datagram);
}

void EndpointCore::send_retry(const ngtcp2_pkt_hd& initial, const asio::ip::udp::endpoint& from) {
    ngtcp2_cid retry_scid{};
    retry_scid.datalen = connection_id_length;
    gnutls_rnd(GNUTLS_RND_NONCE, retry_scid.data, retry_scid.datalen);
    std::array<uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
    const auto token_size = ngtcp2_crypto_generate_retry_token(
        token.data(), token_key_.data(), token_key_.size(), initial.version, from.data(),
        from.size(), &retry_scid, &initial.dcid, monotonic_now());
    if (token_size < 0) {
        return;
    }
    // Smaller than the Initial it answers, so a forged source gains nothing.
    std::array<uint8_t, 256> packet;
    const auto written = ngtcp2_crypto_write_retry(packet.data(), packet.size(), initial.version,
                                                   &initial.scid, &retry_scid, &initial.dcid,
                                                   token.data(), static_cast<size_t>(token_size));
    if (written > 0) {
        send(from, {reinterpret_cast<const char*>(packet.data()), static_cast<size_t>(written)});
    }
}

void EndpointCore::displace(Admission::Key key) {
    admission_.remove(key);
    for (const auto& connection : connections_) {
        if (connection.get() == key) {
            // Closes at once and leaves the endpoint; the copy keeps it alive meanwhile.
            const auto displaced = connection;
            displaced->abandon("displaced by a newer connection");
            return;
        }
    }
}

void EndpointCore::send(const asio::ip::udp::endpoint& to, std::string_view datagram) {
    if (shut_down_) {
        return;
    }
    asio::error_code ignored;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
}

int EndpointCore::send(const asio::ip::udp::endpoint& to, std::span<const std::string> datagrams) {
    if (shut_down_ || datagrams.empty()) {
        return 0;
    }
    return send_datagrams(socket_.native_handle(), to, datagrams);
}

void EndpointCore::add(const std::shared_ptr<ConnectionCore>& connection) {
    connections_.insert(connection);
}

void EndpointCore::set_route(const std::string& cid,
                             const std::shared_ptr<ConnectionCore>& connection) {
    routes_[cid] = connection;
}

void EndpointCore::drop_route(const std::string& cid) {
    routes_.erase(cid);
}

void EndpointCore::authorise(const ConnectionCore* connection) {
    admission_.remove(connection);
}

void EndpointCore::remove(const std::shared_ptr<ConnectionCore>& connection) {
    admission_.remove(connection.get());
    if (connections_.erase(connection) > 0) {
        changed_.notify();
    }
}

void EndpointCore::shutdown(const std::string& why) {
    if (shut_down_) {
        return;
    }
    // Each connection's CONNECTION_CLOSE still goes out before the socket closes.
    const auto targets = connections_;
    for (const auto& connection : targets) {
        connection->abandon(why);
    }
    shut_down_ = true;
    shutdown_reason_ = why;
    accept_queue_.clear();
    admission_.clear();
    routes_.clear();
    connections_.clear();
    asio::error_code ignored;
    socket_.close(ignored);
    changed_.notify();
}

asio::awaitable<Result<std::shared_ptr<ConnectionCore>>> EndpointCore::accept() {
    auto self = shared_from_this();
    for (;;) {
        if (!accept_queue_.empty()) {
            auto connection = std::move(accept_queue_.front());
            accept_queue_.pop_front();
            co_return connection;
        }
        if (shut_down_) {
            co_return Error{"endpoint closed: " + shutdown_reason_};
        }
        if (!co_await changed_.wait()) {
            co_return Error{"operation cancelled"};
        }
    }
}

asio::awaitable<void> EndpointCore::wait_idle() {
    auto self = shared_from_this();
    while (!connections_.empty() && !shut_down_) {
        if (!co_await changed_.wait()) {
            co_return;
        }
    }
}

} // namespace velto
