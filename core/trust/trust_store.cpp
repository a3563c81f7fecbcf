/*
 * Turns the JSON trust file into a map of peer records and back, and carries each change to the
 * map through to disk. Loading reads the bytes up to a size limit and hands them to the parser,
 * which accepts the document whole or not at all. Adding, renaming and removing edit the map in
 * memory first and then write all of it, so when the write fails the change stays in memory
 * without being in the file.
 */
#include "trust/trust_store.h"

#include "common/file_io.h"
#include "common/utf8.h"

#include <nlohmann/json.hpp>

namespace velto {
namespace {

using Json = nlohmann::json;
// Keeps members in the order they are added, which is the file's order.
using OrderedJson = nlohmann::ordered_json;

// The pointer aims into `object` and is good only while that lives unchanged. A member holding
// JSON null still gives a non-null pointer, so callers test for null separately.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A record object, or nothing when a required member is missing or any member is mistyped.
std::optional<PeerRecord> parse_record(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    PeerRecord record;
    // Pairs each required member with the field it fills; a further required text needs a row here
    // and a line in serialise().
    const struct {
        const char* name;
        std::string* field;
    } texts[] = {
        {"fingerprint", &record.fingerprint}, {"name", &record.name}, {"role", &record.role}};
    for (const auto& text : texts) {
        const Json* value = member(object, text.name);
        if (value == nullptr || !value->is_string()) {
            return std::nullopt;
        }
        *text.field = value->get_ref<const std::string&>();
    }
    // Absent and null both leave the address empty, while a value such as 5 rejects the whole
    // record.
    if (const Json* addr = member(object, "last_addr"); addr != nullptr && !addr->is_null()) {
        if (!addr->is_string()) {
            return std::nullopt;
        }
        record.last_addr = addr->get_ref<const std::string&>();
    }
    // Without the member the time stays 0. A number too big for 64 bits, such as
    // 18446744073709551616, is parsed as floating point and so is refused too.
    if (const Json* added = member(object, "added_at"); added != nullptr) {
        // Non-negative integers read as unsigned; a negative or fractional time is mistyped.
        if (!added->is_number_unsigned()) {
            return std::nullopt;
        }
        record.added_at = added->get<std::uint64_t>();
    }
    return record;
}

} // namespace

std::filesystem::path trust_file(const std::filesystem::path& dir) {
    return dir / trust_file_name;
}

Result<TrustStore> TrustStore::parse(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return Error{"trust file is not valid UTF-8", ErrorCode::trust_file};
    }
    // No JSON text holds a raw NUL, and the parser would take one for the end of its input,
    // accepting whatever follows it.
    if (text.find('\0') != std::string_view::npos) {
        return Error{"trust file is not valid JSON", ErrorCode::trust_file};
    }
    // Syntax errors come back as a discarded value rather than an exception; the catch turns
    // whatever else the library throws into an error result.
    try {
        const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (root.is_discarded()) {
            return Error{"trust file is not valid JSON", ErrorCode::trust_file};
        }
        const Json* peers = root.is_object() ? member(root, "peers") : nullptr;
        if (peers == nullptr || !peers->is_object()) {
            return Error{"trust file has no peers object", ErrorCode::trust_file};
        }
        TrustStore store;
        for (const auto& [fingerprint, object] : peers->items()) {
            std::optional<PeerRecord> record = parse_record(object);
            // One bad record fails the whole file. If it were skipped, the next save would write
            // the map without it and erase it for good.
            if (!record) {
                return Error{"trust file has a malformed record", ErrorCode::trust_file};
            }
            store.peers.emplace(fingerprint, std::move(*record));
        }
        return store;
    } catch (const std::exception& e) {
        return Error{e.what(), ErrorCode::trust_file};
    }
}

std::string serialise(const TrustStore& store) {
    OrderedJson peers = OrderedJson::object();
    for (const auto& [fingerprint, record] : store.peers) {
        OrderedJson object = OrderedJson::object();
        object["fingerprint"] = record.fingerprint;
        object["name"] = record.name;
        object["role"] = record.role;
        object["last_addr"] = record.last_addr ? OrderedJson(*record.last_addr) : OrderedJson();
        object["added_at"] = record.added_at;
        peers[fingerprint] = std::move(object);
    }
    OrderedJson root = OrderedJson::object();
    root["peers"] = std::move(peers);
    // With the default error handler, dump() would throw on a name that is not valid UTF-8. Other
    // non-ASCII text is written as it is, so "é" stays two bytes instead of becoming an escape.
    return root.dump(2, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
}

Result<TrustStore> TrustStore::load(const std::filesystem::path& dir) {
    auto read = read_existing_file(trust_file(dir), trust_file_limit);
    if (!read) {
        return Error{"trust file: " + read.error().message, ErrorCode::trust_file};
    }
    // A failed read was handled above; an empty optional inside a successful one means there is no
    // file yet.
    if (!read.value()) {
        return TrustStore{};
    }
    return parse(read.value()->bytes);
}

Result<void> TrustStore::save(const std::filesystem::path& dir) const {
    if (auto made = make_directories(dir); !made) {
        return with_code(made.error(), ErrorCode::trust_file);
    }
    return with_code(replace_file(trust_file(dir), serialise(*this)), ErrorCode::trust_file);
}

// Matches exact bytes, so "AB" does not find a record stored under "ab".
bool TrustStore::is_trusted(std::string_view fingerprint) const {
    return peers.find(fingerprint) != peers.end();
}

Result<void> TrustStore::add(PeerRecord record, const std::filesystem::path& dir) {
    // Copied, not moved, because the stored record keeps its own fingerprint beside the key.
    std::string key = record.fingerprint;
    peers.insert_or_assign(std::move(key), std::move(record));
    return save(dir);
}

Result<void> TrustStore::rename(std::string_view fingerprint,
                                std::string name,
                                const std::filesystem::path& dir) {
    if (const auto it = peers.find(fingerprint); it != peers.end()) {
        it->second.name = std::move(name);
    }
    // Success says only that the save worked, not that a record was found and renamed.
    return save(dir);
}

Result<void> TrustStore::remove(std::string_view fingerprint, const std::filesystem::path& dir) {
    if (const auto it = peers.find(fingerprint); it != peers.end()) {
        // Erasing by iterator reuses the lookup, which needs no std::string built from the view.
        peers.erase(it);
    }
    return save(dir);
}

} // namespace velto
