// Arbitrary text as the peer's share and tag of a PIN exchange (the first line the share, the
// rest the tag), taken by both roles: nothing crashes, a refused share leaves no tag that
// could match, and no tag from the input confirms a key.
#include "proto/pin_exchange.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view controller_fp = "c0ffee";
constexpr std::string_view agent_fp = "a9e47";
constexpr std::string_view session_id = "0123456789abcdef0123456789abcdef";

void take(velto::cpace::Role role, std::string_view share, std::string_view tag) {
    auto exchange = velto::PinExchange::start(role, "493817", controller_fp, agent_fp, session_id);
    if (!exchange) {
        std::abort();
    }
    const bool taken = exchange.value().receive(share).ok();
    if (exchange.value().tag_matches(tag)) {
        std::abort();
    }
    if (taken &&
        (exchange.value().tag_hex().size() != 128 || exchange.value().share_hex().size() != 64)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view share = input.substr(0, newline);
    const std::string_view tag =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    take(velto::cpace::Role::responder, share, tag);
    take(velto::cpace::Role::initiator, share, tag);
    return 0;
}
