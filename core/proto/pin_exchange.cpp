/*
 * Wraps one cpace::Exchange so that shares and tags go in and out as lower-case hex while the
 * exchange itself works on raw bytes. A connection calls start, sends share_hex, passes the peer's
 * share to receive, and then uses tag_hex and tag_matches for the confirmation.
 */
#include "proto/pin_exchange.h"

namespace velto {
namespace {

// Upper-case digits yield -1 like any other character, so each byte string has exactly one
// accepted spelling.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string to_hex(cpace::Bytes bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view text, size_t size) {
    // Checking the length first keeps the paired reads below in range; an odd number of digits can
    // never match.
    if (text.size() != size * 2) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is the high half: "2f" gives 2 and 15, and (2 << 4) | 15 is
        // 47.
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

std::string pin_exchange_channel(std::string_view controller_fp, std::string_view agent_fp) {
    return cpace::lv_cat(
        {cpace::bytes_of("velto/2"), cpace::bytes_of(controller_fp), cpace::bytes_of(agent_fp)});
}

Result<PinExchange> PinExchange::start(cpace::Role role,
                                       std::string_view pin,
                                       std::string_view controller_fp,
                                       std::string_view agent_fp,
                                       std::string_view session_id) {
    // The controller's fingerprint goes first whichever role this side plays; both ends must build
    // the same channel bytes.
    const std::string channel = pin_exchange_channel(controller_fp, agent_fp);
    auto exchange = cpace::Exchange::start(role, cpace::bytes_of(pin), cpace::bytes_of(channel),
                                           cpace::bytes_of(session_id));
    if (!exchange) {
        return exchange.error();
    }
    return PinExchange(std::move(exchange.value()));
}

std::string PinExchange::share_hex() const {
    return to_hex(exchange_.share());
}

Result<void> PinExchange::receive(std::string_view share_hex) {
    const auto share = from_hex(share_hex, cpace::point_size);
    if (!share) {
        // Spent all the same: one share per exchange.
        (void)exchange_.receive({});
        return Error{"a share must be 64 lower-case hex digits"};
    }
    return exchange_.receive(cpace::bytes_of(*share));
}

std::string PinExchange::tag_hex() const {
    return to_hex(exchange_.own_tag());
}

bool PinExchange::tag_matches(std::string_view tag_hex) const {
    auto tag = from_hex(tag_hex, cpace::tag_size);
    // A malformed tag is simply a mismatch and is answered here, without consulting the exchange.
    if (!tag) {
        return false;
    }
    return exchange_.peer_tag_matches(cpace::bytes_of(*tag));
}

} // namespace velto
