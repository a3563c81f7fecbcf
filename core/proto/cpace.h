#pragma once

#include "common/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// CPace (the CFRG's balanced PAKE) over ristretto255 with SHA-512, plus explicit key
// confirmation with HMAC-SHA-512. Both parties derive a generator from the low-entropy secret,
// exchange one Diffie-Hellman share each and prove the resulting key to each other; a share
// reveals nothing that would let anyone test a guess of the secret offline.
namespace velto::cpace {

inline constexpr size_t point_size = 32;
inline constexpr size_t scalar_size = 32;
inline constexpr size_t key_size = 64;
inline constexpr size_t tag_size = 64;

using Point = std::array<std::uint8_t, point_size>;
using Scalar = std::array<std::uint8_t, scalar_size>;
using Tag = std::array<std::uint8_t, tag_size>;
using Bytes = std::span<const std::uint8_t>;

// The bytes of a text, for the functions below.
inline Bytes bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each item prefixed with its length as LEB128 (the draft's prefix_free_cat), so that no two
// different lists encode alike.
std::string lv_cat(std::initializer_list<Bytes> items);

// prefix_free_cat(DSI, PRS, zero padding, CI, sid), the padding filling DSI and PRS out to
// SHA-512's 128-byte block.
std::string generator_string(Bytes prs, Bytes ci, Bytes sid);

// The generator for this secret, channel and session: ristretto255's one-way map of
// SHA-512(generator_string).
Point generator(Bytes prs, Bytes ci, Bytes sid);

// y·X for a point given in its encoding. Fails when X is not a valid encoding or the result
// is the identity: the exchange must then abort.
Result<Point> scalar_mult_vfy(const Scalar& y, Bytes encoded);

// ISK = SHA-512(prefix_free_cat("CPaceRistretto255_ISK", sid, K) ‖ MSGa ‖ MSGb) with
// MSGx = prefix_free_cat(Yx, ADx), the initiator's message first whichever side computes it.
std::array<std::uint8_t, key_size>
intermediate_key(Bytes sid, const Point& k, Bytes ya, Bytes ad_a, Bytes yb, Bytes ad_b);

enum class Role { initiator, responder };

// One party's side of one exchange. Holds its scalar and, once the peer's share is in, the
// keys; all of them are wiped when it is released. Never reuse one for a second exchange.
class Exchange {
  public:
    // Draws a fresh scalar and computes this party's share. Fails only in the negligible case
    // of a generator whose multiple is the identity.
    static Result<Exchange> start(Role role, Bytes prs, Bytes ci, Bytes sid, Bytes own_ad = {});
    // The same with a given scalar, for reproducing published vectors.
    static Result<Exchange>
    start_with(Role role, const Scalar& scalar, Bytes prs, Bytes ci, Bytes sid, Bytes own_ad = {});
    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    const Point& share() const;
    // Takes the peer's share and derives the key and both confirmation tags. Fails when the
    // share is not exactly one valid point, is this side's own share, or yields the identity;
    // then nothing is derived. Either way the scalar is wiped: one share per exchange.
    Result<void> receive(Bytes peer_share, Bytes peer_ad = {});
    // This party's confirmation tag: HMAC-SHA-512 under SHA-512("CPaceMac" ‖ ISK) over the
    // message it sent. Only after a successful receive().
    const Tag& own_tag() const;
    // Whether `tag` is exactly the peer's confirmation tag; constant time in its contents.
    // False before a successful receive().
    bool peer_tag_matches(Bytes tag) const;

  private:
    struct Secrets;
    explicit Exchange(std::unique_ptr<Secrets> secrets);
    std::unique_ptr<Secrets> secrets_;
};

} // namespace velto::cpace
