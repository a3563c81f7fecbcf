#include "quic/connection_core.h"

#include "quic/endpoint_core.h"

#include <algorithm>
#include <chrono>

namespace velto {
namespace {

// Unacknowledged bytes a stream may hold before write_all waits for the peer.
constexpr uint64_t send_window = 10'000'000;

Error cancelled() {
    return Error{"operation cancelled"};
}

} // namespace

Timestamp monotonic_now() {
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC.
    return static_cast<Timestamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> endpoint,
                               std::unique_ptr<QuicEngine> engine,
                               const asio::ip::udp::endpoint& remote)
    : endpoint_(std::move(endpoint)), engine_(std::move(engine)), remote_(remote),
      timer_(endpoint_->strand()), changed_(endpoint_->strand()) {}

const QuicStrand& ConnectionCore::strand() const {
    return endpoint_->strand();
}

void ConnectionCore::on_datagram(std::span<const uint8_t> datagram) {
    engine_->receive(datagram, monotonic_now());
    pump();
}

void ConnectionCore::pump() {
    auto self = shared_from_this();
    const auto datagrams = engine_->flush(monotonic_now());
    for (const auto& datagram : datagrams) {
        endpoint_->send(remote_, datagram);
    }
    if (datagrams.size() >= QuicEngine::max_burst) {
        asio::post(strand(), [self] { self->pump(); });
    }
    if (engine_->established() && !certificate_taken_) {
        std::lock_guard lock(certificate_mutex_);
        peer_certificate_ = engine_->peer_certificate();
        certificate_taken_ = true;
    }
    changed_.notify();
    if (engine_->state() == QuicEngine::State::closed) {
        arm_timer(no_timeout);
        for (const auto& cid : routes_) {
            endpoint_->drop_route(cid);
        }
        routes_.clear();
        endpoint_->remove(self);
        return;
    }
    update_routes();
    arm_timer(engine_->next_timeout());
}

void ConnectionCore::update_routes() {
    auto current = engine_->routing_ids();
    std::sort(current.begin(), current.end());
    if (current == routes_) {
        return;
    }
    for (const auto& cid : routes_) {
        if (!std::binary_search(current.begin(), current.end(), cid)) {
            endpoint_->drop_route(cid);
        }
    }
    for (const auto& cid : current) {
        endpoint_->set_route(cid, shared_from_this());
    }
    routes_ = std::move(current);
}

void ConnectionCore::arm_timer(Timestamp when) {
    if (when == armed_) {
        return;
    }
    armed_ = when;
    if (when == no_timeout) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(when)));
    timer_.async_wait([self = shared_from_this(), when](const asio::error_code& error) {
        if (error || self->armed_ != when) {
            return;
        }
        self->armed_ = no_timeout;
        self->engine_->on_timeout(monotonic_now());
        self->pump();
    });
}

void ConnectionCore::close(uint64_t app_error_code) {
    engine_->close(app_error_code, monotonic_now());
    pump();
}

void ConnectionCore::abandon(const std::string& why) {
    engine_->abandon(why, monotonic_now());
    pump();
}

void ConnectionCore::mark_authorised() {
    endpoint_->authorise(this);
}

std::string ConnectionCore::peer_certificate() const {
    std::lock_guard lock(certificate_mutex_);
    return peer_certificate_;
}

asio::awaitable<Result<void>> ConnectionCore::wait_established() {
    auto self = shared_from_this();
    for (;;) {
        if (engine_->established()) {
            co_return Result<void>{};
        }
        if (const auto& reason = engine_->close_reason()) {
            co_return reason->error();
        }
        if (!co_await changed_.wait()) {
            co_return cancelled();
        }
    }
}

asio::awaitable<CloseReason> ConnectionCore::wait_closed() {
    auto self = shared_from_this();
    while (engine_->state() != QuicEngine::State::closed) {
        if (!co_await changed_.wait()) {
            break;
        }
    }
    co_return engine_->close_reason().value_or(
        CloseReason{CloseReason::Origin::local, false, 0, "operation cancelled"});
}

asio::awaitable<Result<int64_t>> ConnectionCore::open_stream() {
    auto self = shared_from_this();
    if (auto ready = co_await wait_established(); !ready) {
        co_return ready.error();
    }
    auto stream = engine_->open_stream();
    pump();
    co_return stream;
}

asio::awaitable<Result<int64_t>> ConnectionCore::accept_stream() {
    auto self = shared_from_this();
    for (;;) {
        if (auto stream = engine_->take_incoming_stream()) {
            co_return *stream;
        }
        if (const auto& reason = engine_->close_reason()) {
            co_return reason->error();
        }
        if (!co_await changed_.wait()) {
            co_return cancelled();
        }
    }
}

asio::awaitable<ReadOutcome> ConnectionCore::read_exact(int64_t stream,
                                                        std::span<std::byte> buffer) {
    auto self = shared_from_this();
    ReadOutcome outcome;
    for (;;) {
        const size_t count = engine_->read(stream, buffer.subspan(outcome.filled));
        outcome.filled += count;
        if (count > 0) {
            // Sends the credit just granted once QUIC decides it is worth a frame.
            pump();
        }
        if (outcome.filled == buffer.size()) {
            co_return outcome;
        }
        const StreamBuffers* state = engine_->stream(stream);
        if (state == nullptr) {
            outcome.error = Error{"unknown stream"};
            co_return outcome;
        }
        if (state->reset_code) {
            outcome.error =
                Error{"stream reset by peer (code " + std::to_string(*state->reset_code) + ")"};
            co_return outcome;
        }
        if (state->fin_received && state->available() == 0) {
            co_return outcome;
        }
        if (const auto& reason = engine_->close_reason()) {
            outcome.error = reason->error();
            co_return outcome;
        }
        if (!co_await changed_.wait()) {
            outcome.error = cancelled();
            co_return outcome;
        }
    }
}

asio::awaitable<Result<void>> ConnectionCore::write_all(int64_t stream, std::string_view bytes) {
    auto self = shared_from_this();
    if (auto queued = engine_->write(stream, bytes); !queued) {
        co_return queued;
    }
    pump();
    for (;;) {
        const StreamBuffers* state = engine_->stream(stream);
        if (const auto& reason = engine_->close_reason()) {
            co_return reason->error();
        }
        if (state == nullptr || state->send_closed) {
            co_return Error{"stream closed by peer"};
        }
        if (state->unacked() <= send_window) {
            co_return Result<void>{};
        }
        if (!co_await changed_.wait()) {
            co_return cancelled();
        }
    }
}

asio::awaitable<Result<void>> ConnectionCore::finish(int64_t stream) {
    auto self = shared_from_this();
    auto finished = engine_->finish(stream);
    pump();
    co_return finished;
}

asio::awaitable<void> ConnectionCore::wait_delivered(int64_t stream,
                                                     std::chrono::milliseconds limit) {
    auto self = shared_from_this();
    asio::steady_timer give_up(strand(), limit);
    give_up.async_wait([self](const asio::error_code& error) {
        if (!error) {
            self->changed_.notify();
        }
    });
    for (;;) {
        const StreamBuffers* state = engine_->stream(stream);
        if (state == nullptr || state->closed || engine_->close_reason() ||
            give_up.expiry() <= asio::steady_timer::clock_type::now()) {
            break;
        }
        if (!co_await changed_.wait()) {
            break;
        }
    }
    give_up.cancel();
}

void ConnectionCore::reset_stream(int64_t stream) {
    engine_->reset_stream(stream, 0);
    pump();
}

} // namespace velto
