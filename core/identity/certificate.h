#pragma once

#include "common/result.h"
#include "identity/identity.h"

#include <string>
#include <string_view>

namespace velto {

// A freshly generated identity together with the two PEM files that store it.
struct GeneratedIdentity {
    Identity identity;
    // One "CERTIFICATE" block.
    std::string cert_pem;
    // One "PRIVATE KEY" block holding the PKCS#8 key.
    std::string key_pem;
};

// A new self-signed X.509 v3 certificate on a new ECDSA P-256 key, signed with SHA-256. Its
// subject is the common name `subject_name` alone; its one subject alternative name is an IP
// address entry when the name parses as an IPv4 or IPv6 address, else a DNS name entry. Valid
// from 1975-01-01 to 4096-01-01 UTC, so clock trouble never makes it expire. Nothing is stored.
Result<GeneratedIdentity> generate_pem(std::string_view subject_name);

// A certificate generator failure (a GnuTLS error code) as an ordinary error carrying the
// generator's own message.
Error to_io(int generator_error);

} // namespace velto
