#pragma once

#include "identity/identity.h"

#include <string>

namespace velto::testing {

// How the generated private key is encoded.
enum class KeyFormat {
    pkcs8_ecdsa, // ECDSA P-256 in PKCS#8, as devices generate it
    sec1_ecdsa,  // ECDSA P-256 in SEC1 ("EC PRIVATE KEY")
    pkcs1_rsa,   // RSA 2048 in PKCS#1
};

// A fresh self-signed identity, valid from 1975 to 4096, for `name` (CN and DNS SAN).
Identity fresh_identity(const std::string& name = "velto-test",
                        KeyFormat format = KeyFormat::pkcs8_ecdsa);
// Self-signed, but its validity ended in 2001.
Identity expired_identity();
// Issued for another host name ("other.example.org").
Identity other_name_identity();
// Issued by a CA nobody knows (the CA's certificate is thrown away).
Identity unknown_issuer_identity();
// A valid certificate paired with a private key that does not belong to it.
Identity mismatched_key_identity();

} // namespace velto::testing
