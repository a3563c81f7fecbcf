#pragma once

#include "common/result.h"

#include <string_view>

namespace velto {

// The container a private key's DER bytes come in.
enum class KeyFormat {
    pkcs8, // PrivateKeyInfo: version 0, then the algorithm identifier SEQUENCE
    pkcs1, // RSAPrivateKey: version 0, then the modulus
    sec1,  // ECPrivateKey: version 1
};

// Tells the key container apart by its outer DER structure only: a SEQUENCE whose first
// element is the INTEGER 0 followed by a SEQUENCE is PKCS#8, one starting with the INTEGER 0
// otherwise is PKCS#1, one starting with the INTEGER 1 is SEC1. Anything else fails with
// "unknown or invalid key format". The key itself is not checked.
Result<KeyFormat> classify_private_key(std::string_view der);

} // namespace velto
