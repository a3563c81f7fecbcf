#include "quic/connection_core.h"

#include "quic/endpoint_core.h"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velto {
namespace {

// A write from outside the strand is sent by the caller only while its connection has less
// than this unacknowledged and has sent nothing for `caller_send_quiet`: a lone event goes out
// at once, while events that come in a stream queue and share packets.
constexpr uint64_t caller_send_backlog = 1024;
constexpr Timestamp caller_send_quiet = 200'000; // ns

Error cancelled() {
    return Error{"operation cancelled"};
}

// Send failures that mean no packet of ours can reach the peer on this path: no route, no
// address of the right family, a broadcast address, a firewall's refusal.
bool no_way_to_peer(int failure) {
    switch (failure) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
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
    // A new server connection must own its IDs before the next datagram of the batch.
    update_routes();
    wake_waiters();
    schedule_pump();
}

void ConnectionCore::schedule_pump() {
    if (pump_scheduled_) {
        return;
    }
    pump_scheduled_ = true;
    // A woken coroutine resumes through the io_context's queue (its wait completes there and
    // only then enters the strand), so a pump posted straight to the strand would overtake
    // it: the acknowledgement would go out before the reader had the frame, and its answer in
    // a packet of its own. Queued behind the wake-ups, the pump sends both together.
    asio::post(endpoint_->context_executor(), [self = shared_from_this()] {
        asio::dispatch(self->strand(), [self] {
            if (self->pump_scheduled_) {
                self->pump();
            }
        });
    });
}

void ConnectionCore::pump() {
    pump(Waiters::wake);
}

void ConnectionCore::pump(Waiters waiters) {
    auto self = shared_from_this();
    pump_scheduled_ = false;
    for (bool expiry_handled = false;;) {
        const auto datagrams = engine_->flush(monotonic_now());
        const int failure = endpoint_->send(remote_, datagrams);
        if (!datagrams.empty()) {
            last_sent_.store(monotonic_now(), std::memory_order_relaxed);
        }
        // Before the handshake completes nobody has answered yet: a path that refuses our
        // packets is reported at once rather than after the handshake's time-out. Later, the
        // connection's own loss detection or idle timeout decides.
        if (no_way_to_peer(failure) && !engine_->handshake_completed()) {
            engine_->unreachable("cannot reach " + remote_.address().to_string() + ": " +
                                     std::strerror(failure),
                                 monotonic_now());
        }
        if (datagrams.size() >= QuicEngine::max_burst) {
            schedule_pump();
        }
        const bool ended =
            engine_->close_reason().has_value() || engine_->state() == QuicEngine::State::closed;
        if (waiters == Waiters::wake || ended) {
            wake_waiters();
        }
        if (const auto& reason = engine_->close_reason()) {
            note_ended(*reason);
        }
        if (engine_->state() == QuicEngine::State::closed) {
            stop_timer();
            for (const auto& cid : routes_) {
                endpoint_->drop_route(cid);
            }
            routes_.clear();
            endpoint_->remove(self);
            return;
        }
        update_routes();
        // A deadline that is due already (after a send it is the pacer's, a few microseconds
        // on) is handled here: arming the timer for it would wake a worker only to come back.
        const Timestamp next = engine_->next_timeout();
        const Timestamp now = monotonic_now();
        if (next <= now && !expiry_handled) {
            expiry_handled = true;
            engine_->on_timeout(now);
            continue;
        }
        arm_timer(next);
        return;
    }
}

void ConnectionCore::wake_waiters() {
    if (engine_->handshake_completed() && !certificate_taken_) {
        std::lock_guard lock(certificate_mutex_);
        peer_certificate_ = engine_->peer_certificate();
        application_protocol_ = engine_->application_protocol();
        certificate_taken_ = true;
    }
    changed_.notify();
}

void ConnectionCore::update_routes() {
    const uint64_t generation = engine_->routing_generation();
    if (routes_generation_ == generation) {
        return;
    }
    routes_generation_ = generation;
    auto current = engine_->routing_ids();
    std::sort(current.begin(), current.end());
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
    wanted_ = when;
    if (when >= armed_) {
        // The pending wait fires first and re-checks then.
        return;
    }
    armed_ = when;
    timer_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(when)));
    timer_.async_wait([self = shared_from_this(), when](const asio::error_code& error) {
        if (!error) {
            self->on_timer(when);
        }
    });
}

void ConnectionCore::on_timer(Timestamp when) {
    if (armed_ != when) {
        return;
    }
    armed_ = no_timeout;
    if (wanted_ == no_timeout) {
        return;
    }
    const Timestamp now = monotonic_now();
    if (now < wanted_) {
        arm_timer(wanted_);
        return;
    }
    engine_->on_timeout(now);
    pump();
}

void ConnectionCore::stop_timer() {
    wanted_ = no_timeout;
    armed_ = no_timeout;
    timer_.cancel();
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

std::string ConnectionCore::application_protocol() const {
    std::lock_guard lock(certificate_mutex_);
    return application_protocol_;
}

asio::awaitable<Result<std::string>> ConnectionCore::export_keying_material(std::string label,
                                                                            size_t length) {
    auto self = shared_from_this();
    co_return engine_->export_keying_material(label, length);
}

asio::awaitable<Result<void>> ConnectionCore::wait_established() {
    co_return co_await wait_for_handshake(true);
}

asio::awaitable<Result<void>> ConnectionCore::wait_handshake_completed() {
    co_return co_await wait_for_handshake(false);
}

asio::awaitable<Result<void>> ConnectionCore::wait_for_handshake(bool confirmed) {
    auto self = shared_from_this();
    for (;;) {
        if (confirmed ? engine_->established() : engine_->handshake_completed()) {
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
    if (auto ready = co_await wait_handshake_completed(); !ready) {
        co_return ready.error();
    }
    auto stream = engine_->open_stream();
    schedule_pump();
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
            schedule_pump();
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
                Error{"stream reset by peer (code " + std::to_string(*state->reset_code) + ")",
                      ErrorCode::refused};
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
    // Bytes queued earlier from other threads go first.
    drain_queued_writes();
    if (auto queued = engine_->write(stream, bytes); !queued) {
        co_return queued;
    }
    schedule_pump();
    co_return co_await wait_send_room(stream);
}

asio::awaitable<Result<void>> ConnectionCore::wait_send_room(int64_t stream) {
    auto self = shared_from_this();
    for (;;) {
        const StreamBuffers* state = engine_->stream(stream);
        if (const auto& reason = engine_->close_reason()) {
            co_return reason->error();
        }
        if (state == nullptr || state->send_closed) {
            co_return Error{"stream closed by peer", ErrorCode::refused};
        }
        send_backlog_.store(state->unacked(), std::memory_order_relaxed);
        if (state->unacked() <= stream_send_window) {
            co_return Result<void>{};
        }
        if (!co_await changed_.wait()) {
            co_return cancelled();
        }
    }
}

Result<void> ConnectionCore::queue_write(int64_t stream, std::string_view bytes) {
    std::unique_lock lock(queued_mutex_);
    if (ended_) {
        return ended_->error();
    }
    if (auto refused = queue_refused_.find(stream); refused != queue_refused_.end()) {
        return refused->second;
    }
    // Nothing queued earlier waits for the strand, no handler of it runs and little is in
    // flight: this thread writes and sends at once instead of waking a worker to do it. Once
    // writes come faster than the peer acknowledges them they queue, so that the strand sends
    // many in one packet.
    if (!drain_posted_ && send_backlog_.load(std::memory_order_relaxed) <= caller_send_backlog &&
        monotonic_now() - last_sent_.load(std::memory_order_relaxed) >= caller_send_quiet) {
        if (auto entered = strand().get_inner_executor().gate()->try_enter()) {
            auto written = engine_->write(stream, bytes);
            if (!written) {
                queue_refused_.emplace(stream, written.error());
                return written;
            }
            lock.unlock();
            if (const StreamBuffers* state = engine_->stream(stream)) {
                send_backlog_.store(state->unacked(), std::memory_order_relaxed);
            }
            pump(Waiters::if_ended);
            return {};
        }
    }
    queued_[stream].append(bytes);
    if (!drain_posted_) {
        drain_posted_ = true;
        asio::post(strand(), [self = shared_from_this()] { self->drain_queued_writes(); });
    }
    return {};
}

void ConnectionCore::drain_queued_writes() {
    std::map<int64_t, std::string> taken;
    {
        std::lock_guard lock(queued_mutex_);
        drain_posted_ = false;
        taken.swap(queued_);
    }
    if (taken.empty()) {
        return;
    }
    uint64_t backlog = 0;
    for (const auto& [stream, bytes] : taken) {
        if (auto written = engine_->write(stream, bytes); !written) {
            std::lock_guard lock(queued_mutex_);
            queue_refused_.emplace(stream, written.error());
            continue;
        }
        if (const StreamBuffers* state = engine_->stream(stream)) {
            backlog = std::max(backlog, state->unacked());
        }
    }
    send_backlog_.store(backlog, std::memory_order_relaxed);
    schedule_pump();
}

void ConnectionCore::note_ended(const CloseReason& why) {
    std::lock_guard lock(queued_mutex_);
    if (!ended_) {
        ended_ = why;
    }
}

std::optional<CloseReason> ConnectionCore::ended() const {
    std::lock_guard lock(queued_mutex_);
    return ended_;
}

asio::awaitable<Result<void>> ConnectionCore::finish(int64_t stream) {
    auto self = shared_from_this();
    drain_queued_writes();
    auto finished = engine_->finish(stream);
    schedule_pump();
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
    schedule_pump();
}

} // namespace velto
