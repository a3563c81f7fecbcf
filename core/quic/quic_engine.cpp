/*
 * Keeps one QUIC connection by feeding datagrams and timer calls into ngtcp2 and collecting the
 * packets it produces. client() and server() both build the engine through start(), which creates
 * the ngtcp2 connection first and then ties a GnuTLS session to it. While receive(), flush() and
 * on_timeout() run, ngtcp2 calls back into EngineCallbacks, which updates the stream buffers, the
 * handshake flags and the routing counter. write(), finish() and reset_stream() send nothing
 * themselves; their effect leaves with the next flush(). The first cause that ends the connection
 * is stored in reason_ and is not replaced, and new stream work is refused from then on.
 */
#include "quic/quic_engine.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

namespace velto {
namespace {

// Flow-control windows granted to the peer.
constexpr uint64_t stream_window = 1'250'000;
// Shared by all streams and equal to eight stream windows (8 x 1,250,000): eight full, unread
// streams use it up, and the peer must then wait until read() returns credit.
constexpr uint64_t connection_window = 10'000'000;
// Applies to the client role only; start() gives a server's peer much less.
constexpr uint64_t max_streams = 100;
// Every datagram fits the smallest size QUIC allows; path MTU discovery stays off.
constexpr size_t datagram_size = 1200;
// Round-trip guess until the first sample. The first probe timeout follows from it: 333 + 4 x
// 166.5, so a lost first packet is retried after about one second.
constexpr ngtcp2_duration initial_rtt = 333 * NGTCP2_MILLISECONDS;

void fill_random(uint8_t* dest, size_t length) {
    gnutls_rnd(GNUTLS_RND_NONCE, dest, length);
}

ngtcp2_cid random_cid() {
    ngtcp2_cid cid{};
    cid.datalen = connection_id_length;
    fill_random(cid.data, cid.datalen);
    return cid;
}

// Bit 1 of a stream ID marks a one-way stream: 0, 1, 4 and 5 are bidirectional, 2, 3, 6 and 7 are
// not. Bit 0 tells which side opened it and does not matter here.
bool is_bidi(int64_t stream_id) {
    return (stream_id & 0x2) == 0;
}

} // namespace

// The token depends on nothing but the key and the ID, so it can be computed again without any
// connection state. start() and new_connection_id must both derive it here, or the peer would hold
// tokens that do not match their IDs.
std::array<uint8_t, 16> reset_token(const ResetKey& key, std::span<const uint8_t> cid) {
    uint8_t digest[32];
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), cid.data(), cid.size(), digest);
    std::array<uint8_t, 16> token;
    std::copy_n(digest, token.size(), token.begin());
    return token;
}

// The C callbacks ngtcp2 calls; each forwards to the engine found in user_data and reports
// failures as NGTCP2_ERR_CALLBACK_FAILURE.
struct EngineCallbacks {
    // user_data is the `this` that start() gave to ngtcp2, so the engine must keep its address for
    // as long as conn_ exists.
    static QuicEngine& engine(void* user_data) { return *static_cast<QuicEngine*>(user_data); }

    // GnuTLS hooks know only their session. The way back is session pointer, conn_ref_, engine,
    // conn_.
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        return engine(ref->user_data).conn_;
    }

    static void rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
        fill_random(dest, length);
    }

    static int new_connection_id(
        ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user_data) {
        cid->datalen = length;
        fill_random(cid->data, length);
        const auto derived = reset_token(engine(user_data).reset_key_, {cid->data, length});
        std::copy(derived.begin(), derived.end(), token);
        // The peer may address packets to this ID as soon as it learns of it, so the owner has to
        // notice the new generation and read routing_ids() again.
        ++engine(user_data).routing_generation_;
        return 0;
    }

    static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid*, void* user_data) {
        ++engine(user_data).routing_generation_;
        return 0;
    }

    // The server's handshake completes once the client's Finished (after its certificate and
    // signature) has been verified: for the server that is the moment the connection is up.
    static int handshake_completed(ngtcp2_conn* conn, void* user_data) {
        // On a server completed_ and State::open are reached in the same call; a client stays in
        // handshaking with completed_ set until the confirmation arrives.
        engine(user_data).completed_ = true;
        if (ngtcp2_conn_is_server(conn)) {
            return handshake_confirmed(conn, user_data);
        }
        return 0;
    }

    // A client's handshake is confirmed only once the server acknowledged it; before that a
    // refusal of the client's certificate may still arrive.
    static int handshake_confirmed(ngtcp2_conn*, void* user_data) {
        auto& self = engine(user_data);
        // Without this check a confirmation that comes late could turn a closing connection back
        // into an open one.
        if (self.state_ == QuicEngine::State::handshaking) {
            self.state_ = QuicEngine::State::open;
        }
        return 0;
    }

    static int stream_open(ngtcp2_conn*, int64_t stream_id, void* user_data) {
        auto& self = engine(user_data);
        // The lookup creates the empty buffers. One-way streams get buffers too, but are not
        // offered through take_incoming_stream().
        self.streams_[stream_id];
        if (is_bidi(stream_id)) {
            self.incoming_.push_back(stream_id);
        }
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn*,
                                uint32_t flags,
                                int64_t stream_id,
                                uint64_t,
                                const uint8_t* data,
                                size_t length,
                                void* user_data,
                                void*) {
        // No flow-control credit is returned here; read() does that when the bytes are taken. A
        // peer whose data stays unread therefore stops at the window, which bounds what is held in
        // memory.
        auto& stream = engine(user_data).streams_[stream_id];
        stream.deliver({data, length});
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
            stream.fin_received = true;
        }
        return 0;
    }

    static int acked_stream_data_offset(
        ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t length, void* user_data, void*) {
        // ngtcp2 reports acknowledged ranges in order, so the end of the range covers everything
        // before it: offset 3000 with length 1200 means all bytes below 4200 have arrived. ngtcp2
        // refers to the queued bytes without copying them, so they must stay in place until this
        // point.
        auto& self = engine(user_data);
        if (auto found = self.streams_.find(stream_id); found != self.streams_.end()) {
            found->second.mark_acked(offset + length);
        }
        return 0;
    }

    static int
    stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t code, void* user_data, void*) {
        // Storing the peer's code now also keeps stream_close from filling in another one later.
        engine(user_data).streams_[stream_id].reset_code = code;
        return 0;
    }

    static int
    stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
        // The peer no longer reads this stream, so waiting bytes have no use. ngtcp2 answers with
        // RESET_STREAM on its own.
        engine(user_data).streams_[stream_id].drop_send_data();
        return 0;
    }

    static int stream_close(
        ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t code, void* user_data, void*) {
        // The entry is marked but not erased, so the owner can still look the stream up and see
        // how it ended after ngtcp2 has forgotten it.
        auto& self = engine(user_data);
        auto found = self.streams_.find(stream_id);
        if (found == self.streams_.end()) {
            return 0;
        }
        auto& stream = found->second;
        stream.closed = true;
        stream.drop_send_data();
        // Closed without the peer's FIN: the receive side was cut short.
        if (!stream.fin_received && !stream.reset_code) {
            // Without the flag `code` carries no application error, so 0 is stored. That a value
            // is present at all is what marks the early end.
            stream.reset_code =
                (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : uint64_t{0};
        }
        return 0;
    }

    // Both roles share one table except for the entries that begin a handshake. The ngtcp2 helpers
    // that drive TLS find the session through the native handle, which start() therefore sets
    // before any packet is processed.
    static ngtcp2_callbacks table(bool is_server) {
        ngtcp2_callbacks cb{};
        if (is_server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = rand;
        cb.get_new_connection_id = new_connection_id;
        cb.remove_connection_id = remove_connection_id;
        cb.handshake_completed = handshake_completed;
        cb.handshake_confirmed = handshake_confirmed;
        cb.stream_open = stream_open;
        cb.recv_stream_data = recv_stream_data;
        cb.acked_stream_data_offset = acked_stream_data_offset;
        cb.stream_reset = stream_reset;
        cb.stream_stop_sending = stream_stop_sending;
        cb.stream_close = stream_close;
        return cb;
    }
};

QuicEngine::QuicEngine(const TransportSettings& settings, const ResetKey& reset_key)
    : settings_(settings), reset_key_(reset_key) {}

// A start() that failed half-way leaves a connection without a session, or neither, hence the two
// checks. Members are destroyed after this body, so tls_ still holds the credentials while
// gnutls_deinit runs.
QuicEngine::~QuicEngine() {
    if (conn_ != nullptr) {
        ngtcp2_conn_del(conn_);
    }
    if (session_ != nullptr) {
        gnutls_deinit(session_);
    }
}

Result<std::unique_ptr<QuicEngine>> QuicEngine::client(const QuicClientConfig& config,
                                                       const std::string& server_name,
                                                       const asio::ip::udp::endpoint& local,
                                                       const asio::ip::udp::endpoint& remote,
                                                       const ResetKey& reset_key,
                                                       Timestamp now) {
    std::unique_ptr<QuicEngine> engine(new QuicEngine(config.transport, reset_key));
    ngtcp2_cid dcid = random_cid();
    // The first destination CID is the client's choice; a longer one than ours is customary.
    dcid.datalen = 18;
    // random_cid() filled 16 bytes; without this refill the two added ones would stay zero.
    fill_random(dcid.data, dcid.datalen);
    auto started = engine->start(false, config.tls, server_name, dcid, random_cid(), nullptr,
                                 std::nullopt, local, remote, now);
    if (!started) {
        return started.error();
    }
    return engine;
}

Result<std::unique_ptr<QuicEngine>>
QuicEngine::server(const QuicServerConfig& config,
                   std::span<const uint8_t> first_packet,
                   const asio::ip::udp::endpoint& local,
                   const asio::ip::udp::endpoint& remote,
                   const ResetKey& reset_key,
                   Timestamp now,
                   const std::optional<ngtcp2_cid>& retried_from) {
    ngtcp2_pkt_hd hd{};
    // Only the header is parsed here. The payload is not consumed, which is why the same packet
    // must still go through receive().
    if (ngtcp2_accept(&hd, first_packet.data(), first_packet.size()) != 0) {
        return Error{"not an acceptable first packet"};
    }
    std::unique_ptr<QuicEngine> engine(new QuicEngine(config.transport, reset_key));
    // The IDs swap roles: the client's source ID becomes the destination of our packets, and a
    // fresh random ID becomes our own.
    auto started = engine->start(true, config.tls, {}, hd.scid, random_cid(), &hd, retried_from,
                                 local, remote, now);
    if (!started) {
        return started.error();
    }
    return engine;
}

Result<void> QuicEngine::start(bool is_server,
                               std::shared_ptr<const TlsContext> tls,
                               const std::string& server_name,
                               const ngtcp2_cid& dcid,
                               const ngtcp2_cid& scid,
                               const ngtcp2_pkt_hd* client_hd,
                               const std::optional<ngtcp2_cid>& retried_from,
                               const asio::ip::udp::endpoint& local,
                               const asio::ip::udp::endpoint& remote,
                               Timestamp now) {
    // The storage copies both addresses, so the caller's endpoints need not outlive this call.
    ngtcp2_path_storage_init(&path_, local.data(), local.size(), remote.data(), remote.size(),
                             nullptr);

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now;
    settings.initial_rtt = initial_rtt;
    settings.max_tx_udp_payload_size = datagram_size;
    settings.no_pmtud = 1;
    settings.max_stream_window = stream_window;
    // These two are the ceilings for ngtcp2's window tuning. They equal the initial windows below,
    // so the windows never grow beyond what the peer is granted at the start.
    settings.max_window = connection_window;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = stream_window;
    params.initial_max_stream_data_bidi_remote = stream_window;
    params.initial_max_stream_data_uni = stream_window;
    params.initial_max_data = connection_window;
    // A server carries one control stream per connection: a peer gets no room for more, so
    // it cannot make this side hold data for streams nobody reads.
    params.initial_max_streams_bidi = is_server ? 1 : max_streams;
    params.initial_max_streams_uni = is_server ? 0 : max_streams;
    // ngtcp2 counts in nanoseconds: an idle timeout of 30,000 ms becomes 30,000,000,000. The
    // smaller value of the two sides takes effect.
    params.max_idle_timeout =
        static_cast<ngtcp2_duration>(settings_.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    params.disable_active_migration = 1;

    const ngtcp2_callbacks callbacks = EngineCallbacks::table(is_server);
    int rv = 0;
    if (is_server) {
        // The client compares this with the destination ID it first chose and gives up the
        // handshake if they differ.
        params.original_dcid = client_hd->dcid;
        if (retried_from) {
            // The client proves it saw our Retry: the CIDs of both Initials go in our
            // parameters, and its address counts as validated.
            params.original_dcid = *retried_from;
            params.retry_scid = client_hd->dcid;
            params.retry_scid_present = 1;
            settings.token = client_hd->token;
        }
        // This is the ID on the Initials arriving now. After a Retry that is the ID the Retry
        // handed out, not retried_from, so packets are routed by the right one.
        original_dcid_.assign(reinterpret_cast<const char*>(client_hd->dcid.data),
                              client_hd->dcid.datalen);
        // The first ID does not pass through new_connection_id, so its reset token travels in the
        // transport parameters instead.
        const auto token = reset_token(reset_key_, {scid.data, scid.datalen});
        std::copy(token.begin(), token.end(), params.stateless_reset_token);
        params.stateless_reset_token_present = 1;
        rv = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path_.path, client_hd->version,
                                    &callbacks, &settings, &params, nullptr, this);
    } else {
        rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_.path, NGTCP2_PROTO_VER_V1,
                                    &callbacks, &settings, &params, nullptr, this);
    }
    if (rv != 0) {
        // Keeps the destructor from deleting a connection that was never created.
        conn_ = nullptr;
        return Error{std::string("QUIC connection setup failed: ") + ngtcp2_strerror(rv)};
    }
    last_heard_ = now;
    if (settings_.keep_alive) {
        // After this much quiet ngtcp2 sends a probe, and the peer's answer renews last_heard_.
        // lost_after has to be longer than probe_after plus a round trip: with 1000 and 3000 ms an
        // idle but live peer answers well before it would count as lost.
        ngtcp2_conn_set_keep_alive_timeout(
            conn_, static_cast<ngtcp2_duration>(settings_.keep_alive->probe_after.count()) *
                       NGTCP2_MILLISECONDS);
    }

    tls_ = std::move(tls);
    auto session = tls_->new_session();
    if (!session) {
        return session.error();
    }
    session_ = session.value();
    // GnuTLS keeps only the pointer, so the reference is a member and not a local variable.
    conn_ref_ = {EngineCallbacks::get_conn, this};
    gnutls_session_set_ptr(session_, &conn_ref_);
    rv = is_server ? ngtcp2_crypto_gnutls_configure_server_session(session_)
                   : ngtcp2_crypto_gnutls_configure_client_session(session_);
    if (rv != 0) {
        return Error{"TLS session cannot carry QUIC"};
    }
    if (!is_server && !server_name.empty()) {
        gnutls_server_name_set(session_, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return {};
}

void QuicEngine::receive(std::span<const uint8_t> datagram, Timestamp now) {
    if (state_ == State::closing) {
        // The peer has not seen our CONNECTION_CLOSE yet: say it again, but only on the 1st,
        // 2nd, 4th, 8th... packet, so a peer that keeps sending cannot make us send as much.
        ++packets_while_closing_;
        // A power of two has a single bit set, so n & (n - 1) is 0: 4 & 3 gives 0, while 6 & 5
        // gives 4. A hundred incoming packets cause seven repeats, at 1, 2, 4, 8, 16, 32 and 64.
        if ((packets_while_closing_ & (packets_while_closing_ - 1)) == 0) {
            close_pending_ = !close_packet_.empty();
        }
        return;
    }
    if (state_ != State::handshaking && state_ != State::open) {
        return;
    }
    ngtcp2_pkt_info info{};
    // The callbacks run inside this call, so new streams, received data and state changes are all
    // in place when it returns.
    const int rv =
        ngtcp2_conn_read_pkt(conn_, &path_.path, &info, datagram.data(), datagram.size(), now);
    if (rv != 0) {
        fail(rv, now);
        return;
    }
    last_heard_ = now;
}

std::vector<std::string> QuicEngine::flush(Timestamp now) {
    std::vector<std::string> out;
    if (state_ == State::handshaking || state_ == State::open) {
        write_streams(out, now);
    }
    // Checked after write_streams(), because a failure in there prepares a CONNECTION_CLOSE that
    // should leave in this same call. The limit still holds: such a failure happens with fewer
    // than max_burst datagrams collected.
    if (close_pending_) {
        out.push_back(close_packet_);
        close_pending_ = false;
    }
    return out;
}

void QuicEngine::write_streams(std::vector<std::string>& out, Timestamp now) {
    std::array<uint8_t, datagram_size> buffer;
    std::vector<int64_t> pending;
    // Streams are served in ID order, and one keeps its turn until it has nothing left or cannot
    // send. A later stream may thus wait for another flush() when the burst fills up.
    for (auto& [id, stream] : streams_) {
        if (!stream.send_closed &&
            (stream.has_unsent() || (stream.fin_requested && !stream.fin_sent))) {
            pending.push_back(id);
        }
    }
    size_t next = 0;
    while (out.size() < max_burst) {
        int64_t stream_id = -1;
        StreamBuffers* stream = nullptr;
        std::array<ngtcp2_vec, 16> vectors;
        size_t count = 0;
        // With this flag ngtcp2 leaves a packet open while it has room, so data of several streams
        // can share one datagram. The buffer must then stay untouched until a call returns the
        // finished packet.
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        for (; next < pending.size(); ++next) {
            auto& candidate = streams_[pending[next]];
            if (!candidate.send_closed &&
                (candidate.has_unsent() || (candidate.fin_requested && !candidate.fin_sent))) {
                stream_id = pending[next];
                stream = &candidate;
                count = stream->unsent(vectors);
                // The FIN may ride along once everything left is in this call.
                if (stream->fin_requested && count < vectors.size()) {
                    flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                }
                break;
            }
        }
        // Stays -1 when no stream frame was written; 0 is a valid result, for instance for a bare
        // FIN. With no stream left stream_id is -1 too, and the call completes an open packet or
        // writes acknowledgements and other control frames.
        ngtcp2_ssize consumed = -1;
        ngtcp2_pkt_info info{};
        const ngtcp2_ssize written =
            ngtcp2_conn_writev_stream(conn_, &path_.path, &info, buffer.data(), buffer.size(),
                                      &consumed, flags, stream_id, vectors.data(), count, now);
        // Must come before the error check: NGTCP2_ERR_WRITE_MORE is negative, yet the bytes are
        // already in the packet. Skipping them here would send them twice.
        if (stream != nullptr && consumed >= 0) {
            stream->mark_sent(static_cast<uint64_t>(consumed));
            // If 1000 of 3000 bytes fitted, the FIN was not written either, so it stays requested
            // until the rest has gone.
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && !stream->has_unsent()) {
                stream->fin_sent = true;
            }
        }
        if (written < 0) {
            if (written == NGTCP2_ERR_WRITE_MORE) {
                continue;
            }
            // These concern one stream, not the connection. A blocked stream keeps its data for a
            // later flush(); one that is shut or unknown can never send it, so the data is
            // dropped. Either way the next stream gets its turn.
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
                written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                if (written != NGTCP2_ERR_STREAM_DATA_BLOCKED && stream != nullptr) {
                    stream->drop_send_data();
                }
                ++next;
                continue;
            }
            fail(static_cast<int>(written), now);
            return;
        }
        // Nothing to send, or congestion control or pacing holds it back. What is still queued
        // waits for a later flush().
        if (written == 0) {
            break;
        }
        out.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                         static_cast<size_t>(written));
    }
    // Pacing before the first RTT sample spaces packets by the 333 ms guess, which stretches
    // the handshake on a fast network; it starts once a real sample exists.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    if (stat.first_rtt_sample_ts != UINT64_MAX) {
        // Done once for the whole burst. ngtcp2 works out when the next one may leave, and
        // next_timeout() picks that up through the expiry.
        ngtcp2_conn_update_pkt_tx_time(conn_, now);
    }
}

Timestamp QuicEngine::next_timeout() const {
    switch (state_) {
    case State::closed:
        return no_timeout;
    case State::closing:
    case State::draining:
        return deadline_;
    case State::handshaking:
    case State::open:
        break;
    }
    // The expiry covers ngtcp2's own timers, such as loss detection, delayed acknowledgements and
    // the idle timeout; the silence limit is kept outside ngtcp2 and has to be merged in.
    return std::min(ngtcp2_conn_get_expiry(conn_), lost_at());
}

Timestamp QuicEngine::lost_at() const {
    if (!settings_.keep_alive || state_ != State::open) {
        return no_timeout;
    }
    // With the last datagram at 5 s and lost_after at 3000 ms the result is 8 s, in nanoseconds.
    // Each datagram taken in moves it forward.
    return last_heard_ +
           static_cast<Timestamp>(settings_.keep_alive->lost_after.count()) * NGTCP2_MILLISECONDS;
}

// Reached only when lost_at() gave a real time, so keep_alive is known to be set. One
// CONNECTION_CLOSE is still prepared, as the peer may hear us even though we do not hear it.
void QuicEngine::lose(Timestamp now) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    reason_ = CloseReason{CloseReason::Origin::timeout, false, 0,
                          "connection lost: nothing heard from the peer for " +
                              std::to_string(settings_.keep_alive->lost_after.count()) + " ms"};
    enter_closing(ccerr, now, false);
}

void QuicEngine::on_timeout(Timestamp now) {
    if (state_ == State::closing || state_ == State::draining) {
        // A wake-up before the deadline changes nothing, so the caller may call early.
        if (now >= deadline_) {
            state_ = State::closed;
        }
        return;
    }
    if (state_ == State::closed) {
        return;
    }
    // Tested ahead of ngtcp2's timers so that a silent peer is reported as lost. Without
    // keep-alive lost_at() is the largest possible time, and this branch is not taken.
    if (now >= lost_at()) {
        lose(now);
        return;
    }
    // This updates timers and marks what must be sent again; the packets themselves need a flush()
    // afterwards. Idle and handshake timeouts come back as errors.
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv != 0) {
        fail(rv, now);
    }
}

void QuicEngine::fail(int liberr, Timestamp now) {
    // One failure can lead to others, and the first cause is the one worth reporting.
    if (reason_) {
        return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    switch (liberr) {
    case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error peer;
        ngtcp2_conn_get_connection_close_error(conn_, &peer);
        CloseReason reason{CloseReason::Origin::peer,
                           peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
                           peer.error_code,
                           {}};
        if (peer.reason != nullptr && peer.reasonlen > 0) {
            // The text belongs to the ngtcp2 connection, so it is copied.
            reason.detail.assign(reinterpret_cast<const char*>(peer.reason), peer.reasonlen);
        }
        reason_ = std::move(reason);
        state_ = State::draining;
        // With a probe timeout of 50 ms this is 150 ms, long enough for packets still under way to
        // arrive and be ignored.
        deadline_ = now + 3 * ngtcp2_conn_get_pto(conn_);
        return;
    }
    // No CONNECTION_CLOSE here: after an idle timeout QUIC drops the connection silently, so there
    // is no closing period either.
    case NGTCP2_ERR_IDLE_CLOSE:
        reason_ = CloseReason{CloseReason::Origin::timeout, false, 0,
                              "connection timed out: the peer went silent"};
        state_ = State::closed;
        return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        reason_ = CloseReason{CloseReason::Origin::timeout, false, 0, "QUIC handshake timed out"};
        state_ = State::closed;
        return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
        reason_ = CloseReason{CloseReason::Origin::local, false, 0, "connection dropped"};
        state_ = State::closed;
        return;
    // The alert tells the peer why TLS failed. It is carried as 0x100 plus the alert number, so
    // alert 42 becomes 0x12a.
    case NGTCP2_ERR_CRYPTO:
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
        break;
    default:
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
        break;
    }
    reason_ =
        CloseReason{CloseReason::Origin::local, false, ccerr.error_code,
                    liberr == NGTCP2_ERR_CRYPTO ? "TLS handshake failed" : ngtcp2_strerror(liberr)};
    enter_closing(ccerr, now, true);
}

void QuicEngine::enter_closing(const ngtcp2_connection_close_error& ccerr,
                               Timestamp now,
                               bool linger) {
    std::array<uint8_t, datagram_size> buffer;
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        conn_, &path_.path, &info, buffer.data(), buffer.size(), &ccerr, now);
    if (written > 0) {
        close_packet_.assign(reinterpret_cast<const char*>(buffer.data()),
                             static_cast<size_t>(written));
        close_pending_ = true;
    }
    // Without a packet there is nothing to repeat, so the closing period is skipped. When linger
    // is false the state is closed at once while close_pending_ stays set, so the owner needs one
    // more flush() before it discards the engine.
    if (linger && written > 0) {
        state_ = State::closing;
        deadline_ = now + 3 * ngtcp2_conn_get_pto(conn_);
    } else {
        state_ = State::closed;
    }
}

void QuicEngine::close(uint64_t app_error_code, Timestamp now) {
    if (reason_) {
        return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, app_error_code, nullptr, 0);
    reason_ = CloseReason{CloseReason::Origin::local, true, app_error_code, "closed by this side"};
    enter_closing(ccerr, now, true);
}

void QuicEngine::abandon(const std::string& why, Timestamp now) {
    // An earlier close keeps its reason, but the rest of its closing or draining period is cut
    // off. A CONNECTION_CLOSE not yet flushed still goes out.
    if (reason_) {
        state_ = State::closed;
        return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    reason_ = CloseReason{CloseReason::Origin::local, true, 0, why};
    enter_closing(ccerr, now, false);
}

void QuicEngine::unreachable(const std::string& why, Timestamp) {
    // Unlike abandon() this leaves a connection that is already ending alone; its deadline
    // finishes it.
    if (reason_) {
        return;
    }
    reason_ = CloseReason{CloseReason::Origin::unreachable, false, 0, why};
    state_ = State::closed;
    close_pending_ = false;
}

std::string QuicEngine::peer_certificate() const {
    unsigned int count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session_, &count);
    if (certs == nullptr || count == 0) {
        return {};
    }
    // The first entry is the peer's own certificate, followed by any issuers. GnuTLS owns the
    // memory, hence the copy.
    return std::string(reinterpret_cast<const char*>(certs[0].data), certs[0].size);
}

std::string QuicEngine::application_protocol() const {
    gnutls_datum_t selected{};
    if (!completed_ || gnutls_alpn_get_selected_protocol(session_, &selected) != 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

Result<std::string> QuicEngine::export_keying_material(std::string_view label,
                                                       size_t length) const {
    // On a client this passes before the server has confirmed the handshake.
    if (!completed_) {
        return Error{"the handshake is not complete"};
    }
    std::string out(length, '\0');
    const int rv =
        gnutls_prf_rfc5705(session_, label.size(), label.data(), 0, nullptr, length, out.data());
    if (rv < 0) {
        return Error{std::string("TLS exporter: ") + gnutls_strerror(rv)};
    }
    return out;
}

std::vector<std::string> QuicEngine::routing_ids() const {
    // The first call gives the number to make room for, the second fills the IDs in. On a server
    // the client's original ID is added, so three IDs of our own give four entries.
    std::vector<ngtcp2_cid> cids(ngtcp2_conn_get_num_scid(conn_));
    cids.resize(ngtcp2_conn_get_scid(conn_, cids.data()));
    std::vector<std::string> ids;
    for (const auto& cid : cids) {
        ids.emplace_back(reinterpret_cast<const char*>(cid.data), cid.datalen);
    }
    if (!original_dcid_.empty()) {
        ids.push_back(original_dcid_);
    }
    return ids;
}

Result<int64_t> QuicEngine::open_stream() {
    if (reason_) {
        return reason_->error();
    }
    int64_t id = -1;
    // Does not wait for room: when the peer's stream limit is reached this fails at once. A server
    // built here grants one, so a client's second stream is refused while the first is open.
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv != 0) {
        return Error{std::string("cannot open a stream: ") + ngtcp2_strerror(rv),
                     ErrorCode::protocol};
    }
    // Creates the buffers now, so that write() and read() find the stream before any data has
    // moved.
    streams_[id];
    return id;
}

std::optional<int64_t> QuicEngine::take_incoming_stream() {
    if (incoming_.empty()) {
        return std::nullopt;
    }
    const int64_t id = incoming_.front();
    incoming_.pop_front();
    return id;
}

StreamBuffers* QuicEngine::stream(int64_t id) {
    auto found = streams_.find(id);
    // Map entries keep their address when others are added, and none is erased, so the pointer
    // holds for the engine's lifetime.
    return found == streams_.end() ? nullptr : &found->second;
}

size_t QuicEngine::read(int64_t id, std::span<std::byte> out) {
    StreamBuffers* buffers = stream(id);
    if (buffers == nullptr) {
        return 0;
    }
    const size_t count = buffers->take(out);
    // Bytes that arrived before the end can still be read, but a finished connection has no use
    // for new credit.
    if (count > 0 && !reason_) {
        ngtcp2_conn_extend_max_stream_offset(conn_, id, count);
        // Stream and connection credit are counted separately. Without this line the peer would
        // stall after 10,000,000 bytes in total, even with each stream read to its end.
        ngtcp2_conn_extend_max_offset(conn_, count);
    }
    return count;
}

Result<void> QuicEngine::write(int64_t id, std::string_view bytes) {
    if (reason_) {
        return reason_->error();
    }
    StreamBuffers* buffers = stream(id);
    // A requested FIN fixes the stream's end, so bytes queued after finish() are refused even if
    // the FIN has not left yet.
    if (buffers == nullptr || buffers->send_closed || buffers->fin_requested) {
        return Error{"the stream is closed for sending"};
    }
    buffers->queue(bytes);
    return {};
}

Result<void> QuicEngine::finish(int64_t id) {
    if (reason_) {
        return reason_->error();
    }
    StreamBuffers* buffers = stream(id);
    if (buffers == nullptr || buffers->send_closed) {
        return Error{"the stream is closed for sending"};
    }
    // Bytes queued earlier still go out first. Calling this twice is harmless, as the flag is
    // merely set again.
    buffers->fin_requested = true;
    return {};
}

void QuicEngine::reset_stream(int64_t id, uint64_t app_error_code) {
    StreamBuffers* buffers = stream(id);
    if (buffers == nullptr || buffers->closed) {
        return;
    }
    // Queued bytes are dropped even when the connection has ended; only the notice to the peer,
    // RESET_STREAM and STOP_SENDING with the given code, needs a live one.
    buffers->drop_send_data();
    if (!reason_) {
        ngtcp2_conn_shutdown_stream(conn_, id, app_error_code);
    }
}

} // namespace velto
