// Listing, renaming and revoking trusted peers. Each call loads its own snapshot of the trust
// file, changes it and saves it whole; no lock is taken, so of two overlapping writers the
// last save wins. A file that exists but cannot be read or parsed is never saved over.
#include "cabi/boundary.h"
#include "cabi/result_text.h"
#include "trust/trust_store.h"
#include "velto_core.h"

namespace velto {
namespace {

// Result codes of the editing calls.
constexpr int saved = 0;
constexpr int not_saved = -1;

char* trust_list_text() {
    const auto loaded = TrustStore::load(data_dir());
    if (!loaded) {
        return json_text(error_object(loaded.error()));
    }
    const TrustStore& store = loaded.value();
    // Fixed records: members keep this order; the peer's last address is not listed.
    nlohmann::ordered_json peers = nlohmann::ordered_json::array();
    for (const auto& [fingerprint, record] : store.peers) {
        peers.push_back(nlohmann::ordered_json::object({{"fingerprint", fingerprint},
                                                        {"name", record.name},
                                                        {"role", record.role},
                                                        {"added_at", record.added_at}}));
    }
    return json_text(peers);
}

int code_of(const Result<void>& save) {
    return save ? saved : not_saved;
}

int trust_remove_code(const char* fingerprint_argument) {
    const std::filesystem::path dir = data_dir();
    auto store = TrustStore::load(dir);
    if (!store) {
        return not_saved;
    }
    return code_of(store.value().remove(argument_text(fingerprint_argument), dir));
}

int trust_rename_code(const char* fingerprint_argument, const char* name_argument) {
    const std::filesystem::path dir = data_dir();
    auto store = TrustStore::load(dir);
    if (!store) {
        return not_saved;
    }
    return code_of(store.value().rename(argument_text(fingerprint_argument),
                                        argument_text(name_argument), dir));
}

} // namespace
} // namespace velto

extern "C" VELTO_EXPORT char* velto_trust_list(void) {
    return velto::guarded([] { return velto::trust_list_text(); },
                          [] { return velto::cstr("null"); });
}

extern "C" VELTO_EXPORT int32_t velto_trust_remove(const char* fingerprint) {
    return velto::guarded([fingerprint] { return velto::trust_remove_code(fingerprint); },
                          [] { return velto::not_saved; });
}

extern "C" VELTO_EXPORT int32_t velto_trust_rename(const char* fingerprint, const char* name) {
    return velto::guarded(
        [fingerprint, name] { return velto::trust_rename_code(fingerprint, name); },
        [] { return velto::not_saved; });
}
