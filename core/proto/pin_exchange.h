#pragma once

#include "common/result.h"
#include "proto/cpace.h"

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The PIN exchange of "velto/2" for one connection: CPace with the PIN's digits as the
// secret, both certificate fingerprints (controller first) as the channel identifier and a
// value exported from this connection's TLS session as the session identifier, so a share,
// a tag or a whole record from one connection is worth nothing on another.
class PinExchange {
  public:
    // The controller starts, the agent answers.
    static Result<PinExchange> start(cpace::Role role,
                                     std::string_view pin,
                                     std::string_view controller_fp,
                                     std::string_view agent_fp,
                                     std::string_view session_id);

    // This side's share as sent: 64 lower-case hex digits.
    std::string share_hex() const;
    // Takes the peer's share as received. Fails when it is not 64 lower-case hex digits of
    // one valid point other than this side's own, or yields the identity: the pairing is then
    // aborted.
    Result<void> receive(std::string_view share_hex);
    // This side's confirmation tag as sent (128 lower-case hex digits); after receive().
    std::string tag_hex() const;
    // Whether the peer's tag as received is the one expected; compared in constant time
    // after a check of its form. False before receive().
    bool tag_matches(std::string_view tag_hex) const;

  private:
    explicit PinExchange(cpace::Exchange exchange) : exchange_(std::move(exchange)) {}
    cpace::Exchange exchange_;
};

// The channel identifier: "velto/2", the controller's and the agent's fingerprints, each
// length-prefixed.
std::string pin_exchange_channel(std::string_view controller_fp, std::string_view agent_fp);

// The label under which both ends export the exchange's session identifier from their TLS
// connection (see pin_exchange_session_id).
inline constexpr std::string_view pin_exchange_label = "EXPORTER-velto-pairing";
inline constexpr size_t pin_exchange_session_id_size = 32;

// Lower-case hex, as shares and tags travel; nothing unless `text` is exactly `size` bytes'
// worth of lower-case hex digits.
std::string to_hex(cpace::Bytes bytes);
std::optional<std::string> from_hex(std::string_view text, size_t size);

} // namespace velto
