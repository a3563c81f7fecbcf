#pragma once

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velto {

// The device's long-lived transport identity. A value: copied freely, one per connection.
struct Identity {
    // The private key's DER bytes (PKCS#8 as generated; PKCS#1 and SEC1 are accepted on load).
    std::string key_der;
    // SHA-256 of cert_der as 64 lower-case hex digits: how peers know this device.
    std::string fingerprint;
    // The self-signed certificate's DER bytes.
    std::string cert_der;
};

// The device identity stored as "cert.pem" and "key.pem" in `identity_dir`, created there when
// either file is missing (both are then written anew, so the fingerprint changes). Each file
// is written to a fresh name and renamed into place, private to its owner from the moment it
// exists; a key found readable by others is made private. Files that exist but do not hold a
// certificate or key fail with "bad cert.pem" or "bad key.pem" and are left as they are;
// `subject_name` matters only when the files are created. Threads and processes take turns
// (a lock file in `identity_dir`), so concurrent first uses all get the one identity created.
// The identity directory and its parent, when they exist, must belong to this user and be
// writable by nobody else; otherwise the call fails without touching them.
Result<Identity> load_or_create(std::string_view subject_name,
                                const std::filesystem::path& identity_dir);

// The same in the subdirectory "identity" of the data directory as it is resolved now.
Result<Identity> load_or_create(std::string_view subject_name);

} // namespace velto
