/*
 * Runs one side of a CPace password-authenticated key exchange on top of libsodium. start() draws
 * a scalar, hashes the secret, channel and session id to a generator, and multiplies the two into
 * the share to send. receive() multiplies the peer's share by the same scalar, hashes the result
 * together with both messages and derives one HMAC tag per side, which peer_tag_matches() then
 * checks. The state sits in a heap-held Secrets, whose spent and keyed flags enforce the order: a
 * single receive(), then the tags.
 */
#include "proto/cpace.h"

#include <algorithm>
#include <cstdlib>
#include <sodium.h>

namespace velto::cpace {
namespace {

constexpr std::string_view dsi = "CPaceRistretto255";
constexpr std::string_view dsi_isk = "CPaceRistretto255_ISK";
constexpr std::string_view mac_label = "CPaceMac";
// SHA-512's input block.
constexpr size_t hash_block = 128;

// libsodium must be initialised once before use; a library that cannot even start has no
// safe way to go on.
void ensure_sodium() {
    // sodium_init() returns 0 on the first start and 1 when already initialised, so only a
    // negative value is a failure. The static local runs it once even when several threads arrive
    // together.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        std::abort();
    }
}

// Emits seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
// 0xac 0x02. The do-while makes a length of 0 still yield one byte.
void append_length(std::string& out, size_t length) {
    do {
        auto byte = static_cast<unsigned char>(length & 0x7f);
        length >>= 7;
        if (length != 0) {
            byte |= 0x80;
        }
        out.push_back(static_cast<char>(byte));
    } while (length != 0);
}

// Must agree with append_length(), since generator_string() works out its padding from this count:
// 127 gives 1, 128 gives 2.
size_t length_prefix_size(size_t length) {
    size_t size = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++size;
    }
    return size;
}

// Wipes a buffer that held secret bytes when it goes out of scope.
template <class Buffer> struct Wiped {
    Buffer& buffer;
    // Reads data() and size() only at scope end, so it covers what the buffer holds by then. A
    // guard must be declared after its buffer: locals are destroyed in reverse order, and the
    // buffer has to be alive here.
    ~Wiped() { sodium_memzero(buffer.data(), buffer.size()); }
};
template <class Buffer> Wiped(Buffer&) -> Wiped<Buffer>;

void sha512(std::uint8_t* out, Bytes in) {
    crypto_hash_sha512(out, in.data(), in.size());
}

Tag hmac_sha512(Bytes key, Bytes message) {
    crypto_auth_hmacsha512_state state;
    Tag tag{};
    crypto_auth_hmacsha512_init(&state, key.data(), key.size());
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    crypto_auth_hmacsha512_final(&state, tag.data());
    sodium_memzero(&state, sizeof state);
    return tag;
}

} // namespace

std::string lv_cat(std::initializer_list<Bytes> items) {
    std::string out;
    for (const Bytes item : items) {
        append_length(out, item.size());
        out.append(reinterpret_cast<const char*>(item.data()), item.size());
    }
    return out;
}

std::string generator_string(Bytes prs, Bytes ci, Bytes sid) {
    // The final 1 is the length prefix of the padding itself, a single byte because the padding
    // stays below 128. With a 6-byte prs, used is 7 + 18 + 1 = 26 and the padding 102, so the
    // encoding of ci starts at offset 128. A prs too long for the block gets an empty padding
    // item.
    const size_t used = length_prefix_size(prs.size()) + prs.size() +
                        length_prefix_size(dsi.size()) + dsi.size() + 1;
    const size_t padding = used < hash_block ? hash_block - used : 0;
    const std::string zeros(padding, '\0');
    return lv_cat({bytes_of(dsi), prs, bytes_of(zeros), ci, sid});
}

Point generator(Bytes prs, Bytes ci, Bytes sid) {
    ensure_sodium();
    std::string text = generator_string(prs, ci, sid);
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    Wiped text_wiped{text};
    Wiped digest_wiped{digest};
    sha512(digest.data(), bytes_of(text));
    Point g{};
    crypto_core_ristretto255_from_hash(g.data(), digest.data());
    return g;
}

Result<Point> scalar_mult_vfy(const Scalar& y, Bytes encoded) {
    ensure_sodium();
    // libsodium takes a bare pointer and reads 32 bytes from it, so the length has to be checked
    // before the call.
    if (encoded.size() != point_size) {
        return Error{"a share must be exactly one point"};
    }
    Point out{};
    // Fails on an encoding that is no point and on the identity as result.
    if (crypto_scalarmult_ristretto255(out.data(), y.data(), encoded.data()) != 0) {
        return Error{"a share is not a valid point"};
    }
    return out;
}

std::array<std::uint8_t, key_size>
intermediate_key(Bytes sid, const Point& k, Bytes ya, Bytes ad_a, Bytes yb, Bytes ad_b) {
    ensure_sodium();
    std::string input =
        lv_cat({bytes_of(dsi_isk), sid, k}) + lv_cat({ya, ad_a}) + lv_cat({yb, ad_b});
    Wiped input_wiped{input};
    std::array<std::uint8_t, key_size> isk{};
    sha512(isk.data(), bytes_of(input));
    return isk;
}

struct Exchange::Secrets {
    Role role = Role::initiator;
    Scalar scalar{};
    Point share{};
    std::string sid;
    std::string own_ad;
    // Set by the first receive(), whatever its outcome.
    bool spent = false;
    // Set once the tags are derived.
    bool keyed = false;
    Tag own_tag{};
    Tag peer_tag{};
    ~Secrets() {
        sodium_memzero(scalar.data(), scalar.size());
        sodium_memzero(peer_tag.data(), peer_tag.size());
        sodium_memzero(own_tag.data(), own_tag.size());
    }
};

Exchange::Exchange(std::unique_ptr<Secrets> secrets) : secrets_(std::move(secrets)) {}
// The special members are defined here because unique_ptr needs the complete Secrets to destroy
// it. A moved-from Exchange holds a null pointer and may only be destroyed or assigned to.
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Result<Exchange> Exchange::start(Role role, Bytes prs, Bytes ci, Bytes sid, Bytes own_ad) {
    ensure_sodium();
    Scalar scalar{};
    Wiped scalar_wiped{scalar};
    // A uniformly drawn, reduced, non-zero scalar: raw random bytes would lose their top bit
    // in the multiplication.
    crypto_core_ristretto255_scalar_random(scalar.data());
    return start_with(role, scalar, prs, ci, sid, own_ad);
}

Result<Exchange> Exchange::start_with(
    Role role, const Scalar& scalar, Bytes prs, Bytes ci, Bytes sid, Bytes own_ad) {
    auto secrets = std::make_unique<Secrets>();
    secrets->role = role;
    secrets->scalar = scalar;
    secrets->sid.assign(reinterpret_cast<const char*>(sid.data()), sid.size());
    secrets->own_ad.assign(reinterpret_cast<const char*>(own_ad.data()), own_ad.size());
    Point g = generator(prs, ci, sid);
    Wiped g_wiped{g};
    auto share = scalar_mult_vfy(scalar, g);
    if (!share) {
        return Error{"cannot compute the share"};
    }
    secrets->share = share.value();
    return Exchange(std::move(secrets));
}

const Point& Exchange::share() const {
    return secrets_->share;
}

Result<void> Exchange::receive(Bytes peer_share, Bytes peer_ad) {
    Secrets& s = *secrets_;
    if (s.spent) {
        return Error{"this exchange already took a share"};
    }
    // Set before any check, so a rejected share also uses up the exchange; the guard below zeroes
    // the scalar on every return path.
    s.spent = true;
    Wiped scalar_wiped{s.scalar};
    // Our own share sent back would make both tags alike.
    if (peer_share.size() == point_size &&
        std::equal(s.share.begin(), s.share.end(), peer_share.begin())) {
        return Error{"the peer's share is this side's own"};
    }
    auto k = scalar_mult_vfy(s.scalar, peer_share);
    if (!k) {
        return k.error();
    }
    Wiped k_wiped{k.value()};
    const Bytes own_ad = bytes_of(s.own_ad);
    const bool initiator = s.role == Role::initiator;
    // The initiator's share and data go first on both sides: what is "own" to the initiator is
    // "peer" to the responder, so both hash the same bytes and reach the same key.
    auto isk =
        initiator
            ? intermediate_key(bytes_of(s.sid), k.value(), s.share, own_ad, peer_share, peer_ad)
            : intermediate_key(bytes_of(s.sid), k.value(), peer_share, peer_ad, s.share, own_ad);
    Wiped isk_wiped{isk};
    std::string mac_input = std::string(mac_label);
    mac_input.append(reinterpret_cast<const char*>(isk.data()), isk.size());
    Wiped mac_input_wiped{mac_input};
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> mac_key{};
    Wiped mac_key_wiped{mac_key};
    sha512(mac_key.data(), bytes_of(mac_input));
    std::string own_message = lv_cat({s.share, own_ad});
    std::string peer_message = lv_cat({peer_share, peer_ad});
    // Each tag covers the message of the side that sends it, so own_tag here equals peer_tag at
    // the other end when both hold the same key.
    s.own_tag = hmac_sha512(mac_key, bytes_of(own_message));
    s.peer_tag = hmac_sha512(mac_key, bytes_of(peer_message));
    s.keyed = true;
    return {};
}

const Tag& Exchange::own_tag() const {
    return secrets_->own_tag;
}

bool Exchange::peer_tag_matches(Bytes tag) const {
    const Secrets& s = *secrets_;
    // peer_tag keeps its initial value until receive() derives it, so keyed is tested first. The
    // length test must also precede sodium_memcmp(), which reads tag_size bytes from both sides.
    if (!s.keyed || tag.size() != tag_size) {
        return false;
    }
    return sodium_memcmp(tag.data(), s.peer_tag.data(), tag_size) == 0;
}

} // namespace velto::cpace
