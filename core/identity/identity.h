#pragma once

#include <string>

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

} // namespace velto
