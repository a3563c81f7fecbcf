#include "identity/key_format.h"

#include <cstdint>
#include <optional>

namespace velto {
namespace {

constexpr std::uint8_t tag_integer = 0x02;
constexpr std::uint8_t tag_sequence = 0x30;

// Walks DER elements front to back without copying.
class DerReader {
  public:
    explicit DerReader(std::string_view bytes) : bytes_(bytes) {}

    // Enters the element with this tag: returns its content and moves past it. Nothing when
    // the tag differs or the length is malformed or runs past the end.
    std::optional<std::string_view> element(std::uint8_t tag) {
        if (bytes_.size() < 2 || byte(0) != tag) {
            return std::nullopt;
        }
        size_t header = 2;
        size_t length = byte(1);
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            // Zero counts are the indefinite form, which DER forbids; more than four bytes of
            // length cannot describe a key file.
            if (count == 0 || count > 4 || bytes_.size() < 2 + count) {
                return std::nullopt;
            }
            length = 0;
            for (size_t i = 0; i < count; ++i) {
                length = (length << 8) | byte(2 + i);
            }
            header += count;
        }
        if (length > bytes_.size() - header) {
            return std::nullopt;
        }
        const std::string_view content = bytes_.substr(header, length);
        bytes_.remove_prefix(header + length);
        return content;
    }

    bool next_is(std::uint8_t tag) const { return !bytes_.empty() && byte(0) == tag; }

  private:
    std::uint8_t byte(size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }

    std::string_view bytes_;
};

} // namespace

Result<KeyFormat> classify_private_key(std::string_view der) {
    const Error invalid{"unknown or invalid key format"};
    DerReader outer(der);
    const auto sequence = outer.element(tag_sequence);
    if (!sequence) {
        return invalid;
    }
    DerReader inner(*sequence);
    const auto version = inner.element(tag_integer);
    if (!version || version->size() != 1) {
        return invalid;
    }
    switch ((*version)[0]) {
    case 0:
        return inner.next_is(tag_sequence) ? KeyFormat::pkcs8 : KeyFormat::pkcs1;
    case 1:
        return KeyFormat::sec1;
    default:
        return invalid;
    }
}

} // namespace velto
