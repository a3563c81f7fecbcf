#pragma once

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// A device this device has paired with.
struct PeerRecord {
    // The peer certificate's fingerprint; equal to the key the record is stored under.
    std::string fingerprint;
    // Display name; the user may change it.
    std::string name;
    // "agent" for a computer this device controls; for a controller, the role it announced.
    std::string role;
    // Last known socket address ("1.2.3.4:45400", "[::1]:45400"); set only by controllers.
    std::optional<std::string> last_addr;
    // Pairing time in whole seconds since the Unix epoch.
    std::uint64_t added_at = 0;
    bool operator==(const PeerRecord&) const = default;
};

// The trusted peers, keyed by fingerprint. A value: callers load a snapshot, change it and
// save it whole; the last save wins.
struct TrustStore {
    // Keys compare as byte strings, so iteration and the file follow ascending byte order.
    std::map<std::string, PeerRecord, std::less<>> peers;
    bool operator==(const TrustStore&) const = default;

    // Reads the file format; fails on bytes that are not UTF-8, invalid JSON, a missing
    // required member or any member of the wrong JSON type. Unknown members are ignored.
    static Result<TrustStore> parse(std::string_view text);

    // The store in the data directory `dir`; a missing file reads as empty. A file that cannot be
    // read (not a regular file, too large, no access) or parsed is an error, so that nobody
    // saves an empty store over records that are only unreadable for the moment.
    static Result<TrustStore> load(const std::filesystem::path& dir);

    // Writes the whole store to the data directory `dir`, creating it if needed. The file
    // is replaced atomically, so an interrupted save leaves the previous file intact.
    Result<void> save(const std::filesystem::path& dir) const;

    bool is_trusted(std::string_view fingerprint) const;

    // Stores the record under its fingerprint, replacing any record there entirely, then saves.
    Result<void> add(PeerRecord record, const std::filesystem::path& dir);

    // Renames the record under the fingerprint if there is one, then saves in either case.
    Result<void>
    rename(std::string_view fingerprint, std::string name, const std::filesystem::path& dir);

    // Deletes the record under the fingerprint if there is one, then saves in either case.
    Result<void> remove(std::string_view fingerprint, const std::filesystem::path& dir);
};

// The file's name inside the data directory.
inline constexpr const char* trust_file_name = "trust.json";

// The largest trust file that is read; thousands of records fit well below it.
inline constexpr std::size_t trust_file_limit = std::size_t{4} << 20;

// The path of the trust file in the data directory.
std::filesystem::path trust_file(const std::filesystem::path& dir);

// The file format: two-space pretty print, peers in key order, record members in declaration
// order, an absent address as null, no newline after the final brace. Bytes that are not
// valid UTF-8 (which JSON cannot carry) are written as U+FFFD.
std::string serialise(const TrustStore& store);

} // namespace velto
