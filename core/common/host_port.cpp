// Included by its own name: the desktop program compiles this file without the core's paths.
#include "host_port.h"

#include <charconv>
#include <cstddef>

namespace velto {
namespace {

constexpr std::size_t max_name_length = 253;
constexpr std::size_t max_label_length = 63;
// Far beyond any interface name or index; only bounds what is kept.
constexpr std::size_t max_scope_length = 64;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
    }
    unsigned port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// Four decimal parts of at most 255, none with a leading zero.
bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        for (const char c : part) {
            if (!is_digit(c)) {
                return false;
            }
        }
        unsigned value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255 || ++parts > 4) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        start = dot + 1;
    }
}

// How many 16-bit groups `text` ("1:2:3", possibly ending in an IPv4 address) stands for, or
// nothing when a group is malformed. An empty text stands for none.
std::optional<int> ipv6_groups(std::string_view text, bool may_end_in_ipv4) {
    if (text.empty()) {
        return 0;
    }
    int groups = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const bool last = colon == std::string_view::npos;
        const std::string_view group =
            text.substr(start, last ? std::string_view::npos : colon - start);
        if (last && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
            return is_ipv4(group) ? std::optional(groups + 2) : std::nullopt;
        }
        if (group.empty() || group.size() > 4) {
            return std::nullopt;
        }
        for (const char c : group) {
            if (!is_hex_digit(c)) {
                return std::nullopt;
            }
        }
        ++groups;
        if (last) {
            return groups;
        }
        start = colon + 1;
    }
}

// An interface name or index: what an interface may be called, short of separators.
bool is_scope(std::string_view text) {
    if (text.empty() || text.size() > max_scope_length) {
        return false;
    }
    for (const char c : text) {
        if (c <= ' ' || c > '~' || c == '/' || c == ':' || c == '%' || c == '[' || c == ']') {
            return false;
        }
    }
    return true;
}

// Eight groups, or fewer with one "::" standing for at least one zero group; then "%scope".
bool is_ipv6(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        if (!is_scope(text.substr(percent + 1))) {
            return false;
        }
        text = text.substr(0, percent);
    }
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        return ipv6_groups(text, true) == 8;
    }
    const auto before = ipv6_groups(text.substr(0, gap), false);
    const auto after = ipv6_groups(text.substr(gap + 2), true);
    return before && after && *before + *after <= 7;
}

// One UTF-8 character beyond ASCII starting at `at`, its length in bytes, or nothing when the
// bytes there are no well-formed character. Control characters (below U+00A0) are refused.
std::optional<std::size_t> wide_character(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return length;
}

// Labels of letters, digits and '_', with '-' inside, separated by single dots; one final
// dot allowed. Lengths count characters.
bool is_host_name(std::string_view text) {
    if (text.ends_with('.')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return false;
    }
    std::size_t name_length = 0;
    std::size_t label_length = 0;
    bool dash_last = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '.') {
            if (label_length == 0 || dash_last) {
                return false;
            }
            label_length = 0;
            ++name_length;
            ++at;
            continue;
        }
        std::size_t bytes = 1;
        if (static_cast<unsigned char>(c) >= 0x80) {
            const auto wide = wide_character(text, at);
            if (!wide) {
                return false;
            }
            bytes = *wide;
        } else if (c == '-') {
            if (label_length == 0) {
                return false;
            }
        } else if (!is_letter(c) && !is_digit(c) && c != '_') {
            return false;
        }
        dash_last = c == '-';
        ++label_length;
        ++name_length;
        if (label_length > max_label_length || name_length > max_name_length) {
            return false;
        }
        at += bytes;
    }
    return !dash_last;
}

bool only_digits_and_dots(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c) && c != '.') {
            return false;
        }
    }
    return true;
}

std::optional<HostPort> host_with_port(std::string_view host, std::optional<std::uint16_t> port) {
    if (is_ipv4(host)) {
        return HostPort{std::string(host), HostKind::ipv4, port};
    }
    // Made only of digits and dots it could only be a mistyped IPv4 address.
    if (only_digits_and_dots(host) || !is_host_name(host)) {
        return std::nullopt;
    }
    return HostPort{std::string(host), HostKind::name, port};
}

} // namespace

std::optional<HostPort> parse_host_port(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view address = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!is_ipv6(address)) {
            return std::nullopt;
        }
        std::optional<std::uint16_t> port;
        if (!rest.empty()) {
            port = rest.front() == ':' ? parse_port(rest.substr(1)) : std::nullopt;
            if (!port) {
                return std::nullopt;
            }
        }
        return HostPort{std::string(address), HostKind::ipv6, port};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return host_with_port(text, std::nullopt);
    }
    if (text.find(':', colon + 1) != std::string_view::npos) {
        // Without brackets a trailing ":port" cannot be told from the address itself.
        if (!is_ipv6(text)) {
            return std::nullopt;
        }
        return HostPort{std::string(text), HostKind::ipv6, std::nullopt};
    }
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    return host_with_port(text.substr(0, colon), port);
}

} // namespace velto
