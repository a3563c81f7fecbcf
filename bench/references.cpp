/*
 * Measures the floors that the session figures are compared with: bare UDP, a hand-off between two
 * threads, and the same length-prefixed control messages over TLS on TCP. The UDP and hand-off
 * functions set up and tear down all they need within one call. The TLS reference instead keeps
 * one listener and one server thread for its whole life, and most of its measurements open a
 * client connection to that server, use it and drop it. The server handles one connection at a
 * time, so those measurements must not overlap. A Ping answered by a Pong serves as round trip and
 * as proof that earlier messages were decoded. Server CPU cost is measured apart, with a listener
 * of its own and one thread per client.
 */
#include "references.h"

#include "proto/control_msg.h"
#include "proto/decode.h"
#include "proto/encode.h"
#include "secure/input_channel.h"
#include "tlsutil/tls_config.h"

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace velto::bench {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Reads back the port the kernel chose when the socket was bound to port 0, in host byte order.
std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Timestamps each applied event for the hand-off floor.
struct Applied {
    // Guards the fields below, which the input thread writes and the measuring thread waits on.
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point at;
    // Only grows during a run, so the waiter can tell event i from earlier ones by asking for a
    // count above i.
    std::size_t count = 0;
};

class SignallingSink final : public InputSink {
  public:
    // Shares ownership with the measuring function, so the record stays valid for as long as
    // either side still uses it.
    explicit SignallingSink(std::shared_ptr<Applied> applied) : applied_(std::move(applied)) {}
    void apply(const InputEvent&) override {
        {
            std::lock_guard lock(applied_->mutex);
            applied_->at = Clock::now();
            ++applied_->count;
        }
        // Notifies after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        applied_->changed.notify_all();
    }

  private:
    std::shared_ptr<Applied> applied_;
};

// Puts the body's size in front of it as four bytes, most significant first. A body of 300 bytes
// gets the header 0, 0, 1, 44, since 300 = 1 * 256 + 44. read_frame() is the inverse.
std::string frame(const ControlMsg& message) {
    const std::string body = encode(message).value();
    std::string out(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<char>(size >> 24);
    out[1] = static_cast<char>(size >> 16);
    out[2] = static_cast<char>(size >> 8);
    out[3] = static_cast<char>(size);
    return out + body;
}

// Sends everything or returns false. A partial send moves the offset on.
bool send_all(gnutls_session_t session, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = gnutls_record_send(session, bytes.data() + sent, bytes.size() - sent);
        // A code that is not fatal means the send has to be repeated. Going round again with sent
        // unchanged passes the same pointer and length, as GnuTLS expects of a repeated call.
        if (n < 0 && !gnutls_error_is_fatal(static_cast<int>(n))) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills the whole buffer or returns false. The end of the stream (0) and a fatal error are treated
// alike, and bytes already read are then of no use to the caller. A size of 0 succeeds without a
// receive.
bool recv_exact(gnutls_session_t session, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const auto n = gnutls_record_recv(session, into + got, size - got);
        if (n < 0 && !gnutls_error_is_fatal(static_cast<int>(n))) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The next frame's decoded message; nothing at the end of the stream or on bad input.
std::optional<ControlMsg> read_frame(gnutls_session_t session) {
    unsigned char header[4];
    if (!recv_exact(session, reinterpret_cast<char*>(header), 4)) {
        return std::nullopt;
    }
    const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                               (std::uint32_t(header[2]) << 8) | header[3];
    // Checked before the body is allocated, so a wrong length cannot ask for up to 4 GiB. Nothing
    // is skipped over, so the caller has to give up the connection after a refusal.
    if (size > 4096) {
        return std::nullopt;
    }
    std::string body(size, '\0');
    if (!recv_exact(session, body.data(), size)) {
        return std::nullopt;
    }
    auto message = decode_control_msg(body);
    if (!message) {
        return std::nullopt;
    }
    return std::move(message.value());
}

// Repeats the call on codes that are not fatal, at most 1000 times, so a peer that makes no
// progress cannot keep it looping forever. Throws unless the handshake completed.
void handshake(gnutls_session_t session) {
    int rv = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        rv = gnutls_handshake(session);
        if (rv == 0 || gnutls_error_is_fatal(rv)) {
            break;
        }
    }
    check(rv == 0, "tls handshake");
}

// Counts only the calling thread's CPU time, so time spent blocked in a receive adds nothing.
// Differences are meaningful only between two calls on the same thread.
double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Without this, Nagle's algorithm may hold a small frame back until earlier data is acknowledged,
// and the reference would look slower than it is.
void no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

// Times back-to-back round trips and records half of each, so a 24 us round trip counts as 12 us
// one way. Both ends bind first, so each knows where to send.
Distribution udp_one_way(int rounds) {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = loopback(0);
    ::bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ::bind(b, reinterpret_cast<sockaddr*>(&any), sizeof any);
    const auto a_addr = loopback(bound_port(a));
    const auto b_addr = loopback(bound_port(b));
    std::thread echo([&] {
        char buffer[64];
        // Answers exactly as many datagrams as the sender times, so the thread ends without a stop
        // signal.
        for (int i = 0; i < rounds; ++i) {
            const auto got = ::recv(b, buffer, sizeof buffer, 0);
            ::sendto(b, buffer, static_cast<std::size_t>(got), 0,
                     reinterpret_cast<const sockaddr*>(&a_addr), sizeof a_addr);
        }
    });
    std::vector<double> samples;
    char buffer[40] = {};
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        ::sendto(a, buffer, sizeof buffer, 0, reinterpret_cast<const sockaddr*>(&b_addr),
                 sizeof b_addr);
        ::recv(a, buffer, sizeof buffer, 0);
        samples.push_back(micros(Clock::now() - start) / 2);
    }
    echo.join();
    ::close(a);
    ::close(b);
    return distribution(std::move(samples));
}

// Unlike udp_one_way(), this measures one direction directly: the datagram carries its send time
// and the receiver subtracts it from its own reading. That works because both threads read the
// same clock.
Distribution udp_one_way_paced(int rounds, Clock::duration gap) {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = loopback(0);
    ::bind(b, reinterpret_cast<sockaddr*>(&any), sizeof any);
    const auto b_addr = loopback(bound_port(b));
    std::vector<double> samples;
    std::thread receiver([&] {
        for (int i = 0; i < rounds; ++i) {
            double sent_at = 0;
            if (::recv(b, &sent_at, sizeof sent_at, 0) != sizeof sent_at) {
                break;
            }
            // Nanoseconds to microseconds. Only this thread touches the samples until the join
            // below, so they need no lock.
            samples.push_back((steady_nanos() - sent_at) / 1e3);
        }
    });
    auto next = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Deadlines are added up from the start rather than from each wake-up, so a late wake-up
        // does not shift the later sends. A gap of 4 ms gives 250 datagrams per second.
        next += gap;
        std::this_thread::sleep_until(next);
        const double now = steady_nanos();
        ::sendto(a, &now, sizeof now, 0, reinterpret_cast<const sockaddr*>(&b_addr), sizeof b_addr);
    }
    receiver.join();
    ::close(a);
    ::close(b);
    return distribution(std::move(samples));
}

// Times the way from queueing an event to this thread waking after the sink has applied it, so
// each sample holds two hand-offs: to the input thread and back.
Distribution cross_thread_handoff(int rounds) {
    auto applied = std::make_shared<Applied>();
    InputStop stop;
    auto sender = start_input_thread(
        [applied](double) { return std::make_unique<SignallingSink>(applied); }, 1.0, stop);
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // One event in flight at a time: the queue never fills.
        InputEvent move = event::Move{double(i), 0};
        sender->try_send(move);
        std::unique_lock lock(applied->mutex);
        // The predicate is tested before sleeping, so an event applied before this thread takes
        // the lock is not missed. For i = 0 it waits for a count of at least 1.
        applied->changed.wait(lock, [&] { return applied->count > std::size_t(i); });
        samples.push_back(micros(Clock::now() - start));
    }
    return distribution(std::move(samples));
}

// Shared by the measuring thread and the server thread. The configurations, listener and port are
// set before the server thread starts and only read afterwards; the arrival data changes during
// runs and is under the mutex.
struct TlsTcpReference::State {
    QuicClientConfig client;
    QuicServerConfig server;
    int listener = -1;
    // Arrival delays of stamped `Input` frames (Move dy = send time), while `timing` is set.
    std::mutex timing_mutex;
    // Off outside paced_one_way(), because throughput() sends a plain loop index in dy, which
    // would give nonsense as a send time.
    bool timing = false;
    std::vector<double> arrivals_us;
    std::uint16_t port = 0;

    // One client connection, handshaken.
    struct Connection {
        int fd = -1;
        gnutls_session_t session = nullptr;
        // Ends the session before closing the socket, since the close notification still travels
        // over it. This also releases the server, whose next read_frame() then returns nothing.
        // Both checks allow for a connection that was only partly set up.
        ~Connection() {
            if (session != nullptr) {
                gnutls_bye(session, GNUTLS_SHUT_WR);
                gnutls_deinit(session);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    std::unique_ptr<Connection> open() {
        // The owning object exists before the socket does, so a failed connect closes the
        // descriptor through the destructor when check() throws.
        auto connection = std::make_unique<Connection>();
        connection->fd = ::socket(AF_INET, SOCK_STREAM, 0);
        no_delay(connection->fd);
        auto target = loopback(port);
        check(::connect(connection->fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0,
              "tcp connect");
        connection->session = client.tls->new_session().value();
        gnutls_transport_set_int(connection->session, connection->fd);
        // Blocks until the server thread accepts this connection. While another one is still open
        // the TCP connect succeeds through the backlog, but the handshake gets no answer.
        handshake(connection->session);
        return connection;
    }

    void note_arrival(const msg::Input& input) {
        // Read before taking the lock, so waiting for the mutex does not count as delay.
        const double now = steady_nanos();
        std::lock_guard lock(timing_mutex);
        if (const auto* move = std::get_if<event::Move>(&input.event); move && timing) {
            arrivals_us.push_back((now - move->dy) / 1e3);
        }
    }

    // Serves connections one after the other until the listener is shut down.
    void serve() {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            // The destructor shuts the listener down, which makes accept() fail and ends the
            // thread.
            if (fd < 0) {
                return;
            }
            no_delay(fd);
            gnutls_session_t session = server.tls->new_session().value();
            gnutls_transport_set_int(session, fd);
            // A failed handshake is not thrown here, because an exception leaving a thread ends
            // the whole process. A nonzero result skips the message loop instead, and the server
            // goes on to the next connection.
            int rv = 0;
            for (int attempt = 0; attempt < 1000; ++attempt) {
                rv = gnutls_handshake(session);
                if (rv == 0 || gnutls_error_is_fatal(rv)) {
                    break;
                }
            }
            // Encoded once per connection, so encoding the answer is not part of the timed round
            // trips.
            const std::string pong = frame(msg::Pong{});
            while (rv == 0) {
                auto message = read_frame(session);
                if (!message) {
                    break;
                }
                if (const auto* input = std::get_if<msg::Input>(&*message)) {
                    // Runs before the next frame is read. A later Pong therefore proves that every
                    // earlier Input has been noted, which paced_one_way() relies on.
                    note_arrival(*input);
                }
                if (std::holds_alternative<msg::Ping>(*message) && !send_all(session, pong)) {
                    break;
                }
            }
            gnutls_deinit(session);
            ::close(fd);
        }
    }
};

TlsTcpReference::TlsTcpReference(const Identity& client, const Identity& server)
    : state_(std::make_unique<State>()) {
    state_->client = quic_client_config(client).value();
    state_->server = quic_server_config(server).value();
    state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    auto any = loopback(0);
    check(::bind(state_->listener, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0, "tcp bind");
    ::listen(state_->listener, 16);
    state_->port = bound_port(state_->listener);
    // Started last, because serve() reads the listener and the configurations without a lock. The
    // thread holds a plain pointer to the state, which stays valid because the destructor joins it
    // before the state is freed.
    server_ = std::thread([state = state_.get()] { state->serve(); });
}

// Shutting down wakes the thread blocked in accept(), the join waits for it to leave, and only
// then is the descriptor closed. Closing earlier could let its number be reused while the thread
// still accepts on it.
TlsTcpReference::~TlsTcpReference() {
    ::shutdown(state_->listener, SHUT_RDWR);
    server_.join();
    ::close(state_->listener);
}

// Records half of each Ping and Pong round trip, back to back on one connection. The handshake is
// over before the first sample starts.
Distribution TlsTcpReference::one_way(int rounds) {
    auto connection = state_->open();
    const std::string ping = frame(msg::Ping{});
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        check(send_all(connection->session, ping), "tls send");
        check(read_frame(connection->session).has_value(), "tls pong");
        samples.push_back(micros(Clock::now() - start) / 2);
    }
    return distribution(std::move(samples));
}

Distribution TlsTcpReference::paced_one_way(int rounds, Clock::duration gap) {
    auto connection = state_->open();
    {
        // Clears what an earlier run left and turns timing on before the first stamped frame goes
        // out.
        std::lock_guard lock(state_->timing_mutex);
        state_->timing = true;
        state_->arrivals_us.clear();
    }
    auto next = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        next += gap;
        std::this_thread::sleep_until(next);
        check(send_all(connection->session,
                       frame(msg::Input{event::Move{double(i), steady_nanos()}})),
              "tls send");
    }
    // The Pong comes after every frame before it was decoded.
    check(send_all(connection->session, frame(msg::Ping{})), "tls send");
    check(read_frame(connection->session).has_value(), "tls pong");
    // The server may hold this mutex while noting an arrival. After the Pong every arrival is in,
    // so the vector can be moved out; the next paced run clears it before use.
    std::lock_guard lock(state_->timing_mutex);
    state_->timing = false;
    return distribution(std::move(state_->arrivals_us));
}

Distribution TlsTcpReference::connect_round_trip(int rounds) {
    const std::string ping = frame(msg::Ping{});
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // Lives for one pass of the loop, so the server is free to accept the next connection. It
        // is closed after the sample is taken, and the sample covers connect, handshake and one
        // full round trip, not half.
        auto connection = state_->open();
        check(send_all(connection->session, ping), "tls send");
        check(read_frame(connection->session).has_value(), "tls pong");
        samples.push_back(micros(Clock::now() - start));
    }
    return distribution(std::move(samples));
}

double TlsTcpReference::throughput(int events) {
    auto connection = state_->open();
    // Started after the handshake, so only the messages are timed.
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        check(send_all(connection->session, frame(msg::Input{event::Move{1, double(i)}})),
              "tls send");
    }
    // Sending returns once the data is in the socket's buffer, not once it is decoded. Waiting for
    // the Pong makes the rate cover the server's work on every event: 20000 events in 0.1 s give
    // 200000 per second.
    check(send_all(connection->session, frame(msg::Ping{})), "tls send");
    check(read_frame(connection->session).has_value(), "tls pong");
    return events / std::chrono::duration<double>(Clock::now() - start).count();
}

double
TlsTcpReference::server_cpu_per_event(int connections, int per_connection, Clock::duration gap) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    auto any = loopback(0);
    check(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0, "tcp bind");
    ::listen(listener, connections);
    const std::uint16_t port = bound_port(listener);
    // Guards the two totals below, which each server thread adds to once, when its client has
    // gone.
    std::mutex mutex;
    double cpu_seconds = 0;
    std::uint64_t events = 0;
    std::vector<std::thread> servers;
    const auto serve = [&](int fd) {
        no_delay(fd);
        gnutls_session_t session = state_->server.tls->new_session().value();
        gnutls_transport_set_int(session, fd);
        handshake(session);
        // Taken after the handshake, so its costly key exchange is not spread over the events.
        const double start = thread_cpu_seconds();
        std::uint64_t taken = 0;
        // Ends when the client closes. Only Input messages are counted.
        while (auto message = read_frame(session)) {
            taken += std::holds_alternative<msg::Input>(*message) ? 1 : 0;
        }
        const double used = thread_cpu_seconds() - start;
        gnutls_deinit(session);
        ::close(fd);
        std::lock_guard lock(mutex);
        cpu_seconds += used;
        events += taken;
    };
    std::vector<std::unique_ptr<State::Connection>> clients;
    for (int i = 0; i < connections; ++i) {
        // The listener's thread of the simplest server: accept, then a thread for the client.
        std::thread accepting(
            [&] { servers.emplace_back(serve, ::accept(listener, nullptr, nullptr)); });
        auto client = std::make_unique<State::Connection>();
        client->fd = ::socket(AF_INET, SOCK_STREAM, 0);
        no_delay(client->fd);
        auto target = loopback(port);
        check(::connect(client->fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0,
              "tcp connect");
        client->session = state_->client.tls->new_session().value();
        gnutls_transport_set_int(client->session, client->fd);
        handshake(client->session);
        // Joined before the next client starts, so the list of server threads is never changed by
        // two threads at once.
        accepting.join();
        clients.push_back(std::move(client));
    }
    auto next = Clock::now();
    for (int round = 0; round < per_connection; ++round) {
        next += gap;
        std::this_thread::sleep_until(next);
        // Each round sends one event on every connection, so the gap sets the rate per connection
        // and not the total. With 4 connections and 100 rounds the servers take 400 events.
        for (const auto& client : clients) {
            check(send_all(client->session, frame(msg::Input{event::Move{1, double(round)}})),
                  "tls send");
        }
    }
    // Must come before the joins: a server thread leaves its loop only when its client closes the
    // connection.
    clients.clear();
    for (auto& server : servers) {
        server.join();
    }
    ::close(listener);
    // Microseconds of CPU per event: 0.5 s over 10000 events gives 50. The lower bound of 1 avoids
    // dividing by zero when no event was counted.
    return cpu_seconds * 1e6 / double(std::max<std::uint64_t>(1, events));
}

} // namespace velto::bench
