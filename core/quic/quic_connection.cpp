/*
 * Lets callers on other threads use a connection whose state lives on one strand. Operations that
 * wait hand the matching ConnectionCore coroutine to on_strand() and pass its outcome back.
 * Requests without an answer are posted to the strand, while plain queries and queue_write() call
 * the core directly. A stream holds its QuicConnection, so the destructor that closes the
 * connection cannot run while a stream remains.
 */
#include "quic/quic_connection.h"

#include "quic/connection_core.h"

#include <asio/post.hpp>

namespace velto {

QuicConnection::QuicConnection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}

QuicConnection::~QuicConnection() {
    // Posted because the last reference may be dropped on any thread. The lambda's own copy of
    // `core_` keeps the core alive until the close has run.
    asio::post(core_->strand(), [core = core_] { core->close(0); });
}

asio::awaitable<Result<void>> QuicConnection::wait_established() {
    co_return co_await on_strand(core_->strand(), core_->wait_established());
}

const QuicStrand& QuicConnection::strand() const {
    return core_->strand();
}

asio::awaitable<Result<void>> QuicConnection::wait_handshake_completed() {
    co_return co_await on_strand(core_->strand(), core_->wait_handshake_completed());
}

std::string QuicConnection::peer_certificate() const {
    return core_->peer_certificate();
}

std::string QuicConnection::application_protocol() const {
    return core_->application_protocol();
}

asio::awaitable<Result<std::string>> QuicConnection::export_keying_material(std::string label,
                                                                            size_t length) {
    co_return co_await on_strand(core_->strand(),
                                 core_->export_keying_material(std::move(label), length));
}

asio::awaitable<Result<std::unique_ptr<QuicStream>>> QuicConnection::open_stream() {
    auto id = co_await on_strand(core_->strand(), core_->open_stream());
    if (!id) {
        co_return id.error();
    }
    // shared_from_this() needs this object to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    co_return std::make_unique<QuicStream>(shared_from_this(), core_, id.value());
}

asio::awaitable<Result<std::unique_ptr<QuicStream>>> QuicConnection::accept_stream() {
    auto id = co_await on_strand(core_->strand(), core_->accept_stream());
    if (!id) {
        co_return id.error();
    }
    co_return std::make_unique<QuicStream>(shared_from_this(), core_, id.value());
}

void QuicConnection::mark_authorised() {
    asio::post(core_->strand(), [core = core_] { core->mark_authorised(); });
}

void QuicConnection::close(uint64_t app_error_code) {
    // Calling close(7) and then dropping the last reference queues close(7) first and the
    // destructor's close(0) behind it.
    asio::post(core_->strand(), [core = core_, app_error_code] { core->close(app_error_code); });
}

asio::awaitable<CloseReason> QuicConnection::wait_closed() {
    co_return co_await on_strand(core_->strand(), core_->wait_closed());
}

std::optional<CloseReason> QuicConnection::ended() const {
    return core_->ended();
}

QuicStream::QuicStream(std::shared_ptr<QuicConnection> connection,
                       std::shared_ptr<ConnectionCore> core,
                       int64_t id)
    : connection_(std::move(connection)), core_(std::move(core)), id_(id) {}

QuicStream::~QuicStream() {
    if (!finished_) {
        // This body runs before the members are destroyed, so if the stream holds the last
        // reference to its connection, the reset is queued ahead of that connection's close(0).
        asio::post(core_->strand(), [core = core_, id = id_] { core->reset_stream(id); });
    }
}

asio::awaitable<ReadOutcome> QuicStream::read_exact(std::span<std::byte> buffer) {
    // The core works on the caller's memory from the strand, so `buffer` must stay valid until
    // this completes.
    co_return co_await on_strand(core_->strand(), core_->read_exact(id_, buffer));
}

asio::awaitable<Result<void>> QuicStream::write_all(std::string_view bytes) {
    co_return co_await on_strand(core_->strand(), core_->write_all(id_, bytes));
}

asio::awaitable<Result<void>> QuicStream::finish() {
    auto finished = co_await on_strand(core_->strand(), core_->finish(id_));
    // A failed finish() leaves this false, so the destructor still resets the stream.
    finished_ = finished.ok();
    co_return finished;
}

asio::awaitable<void> QuicStream::wait_delivered(std::chrono::milliseconds limit) {
    co_await on_strand(core_->strand(), core_->wait_delivered(id_, limit));
}

Result<void> QuicStream::queue_write(std::string_view bytes) {
    return core_->queue_write(id_, bytes);
}

uint64_t QuicStream::send_backlog() const {
    return core_->send_backlog();
}

asio::awaitable<Result<void>> QuicStream::wait_send_room() {
    co_return co_await on_strand(core_->strand(), core_->wait_send_room(id_));
}

} // namespace velto
