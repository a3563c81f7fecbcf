#pragma once

#include "identity/identity.h"
#include "stats.h"

#include <memory>
#include <thread>

namespace velto::bench {

// One-way floor of any datagram protocol here: half the round trip of a 40-byte datagram
// between two loopback sockets.
Distribution udp_one_way(int rounds);

// The same datagrams sent one every `gap`, as a person's events come: each carries its send
// time and the receiving thread, asleep in `recv` between them, times its arrival.
Distribution udp_one_way_paced(int rounds, Clock::duration gap);

// Floor of handing one event to another thread and hearing back: the agent's input channel to
// an input thread whose sink signals the waiting caller.
Distribution cross_thread_handoff(int rounds);

// The same framed control messages over TLS 1.3 on TCP (GnuTLS, the QUIC configurations'
// certificates, priorities and ALPN), served by a thread that decodes every frame and answers
// `Ping` with `Pong`: what Velto would cost over the obvious alternative transport.
class TlsTcpReference {
  public:
    TlsTcpReference(const Identity& client, const Identity& server);
    ~TlsTcpReference();
    TlsTcpReference(const TlsTcpReference&) = delete;
    TlsTcpReference& operator=(const TlsTcpReference&) = delete;

    // Half the Ping/Pong round trip on one connection.
    Distribution one_way(int rounds);
    // `Input` frames sent one every `gap` on one connection, each stamped with its send time
    // and timed by the serving thread once decoded: the same measure as call to sink applied.
    Distribution paced_one_way(int rounds, Clock::duration gap);
    // TCP connect, TLS handshake and one Ping/Pong, each on a new connection.
    Distribution connect_round_trip(int rounds);
    // `Input` frames per second one connection carries, every one decoded by the server.
    double throughput(int events);

    // Server CPU time per event, in microseconds, with `connections` clients each sending one
    // `Input` frame every `gap`, `per_connection` in all: every connection served by a thread
    // of its own that decodes each frame, as the simplest TLS/TCP agent would. Counts the
    // serving threads' CPU from the end of their handshakes to the end of their streams.
    double server_cpu_per_event(int connections, int per_connection, Clock::duration gap);

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread server_;
};

} // namespace velto::bench
