#pragma once

#include "common/result.h"
#include "identity/identity.h"
#include "quic/quic_config.h"

#include <string>
#include <vector>

namespace velto {

// The application protocols: "velto/2" pairs by a PIN-authenticated key exchange, "velto/1"
// by the older PIN proofs. Everything else is the same in both. A peer offering neither is
// refused (TLS alert 120).
inline constexpr const char* velto_alpn_v2 = "velto/2";
inline constexpr const char* velto_alpn_v1 = "velto/1";

// Variations of the TLS setup. The product always uses the defaults; the others exist to
// play a misbehaving or older peer in tests.
struct TlsOptions {
    // The application protocols offered (client) or accepted (server), in preference order;
    // the server's order decides. Empty offers none.
    std::vector<std::string> alpn = {velto_alpn_v2, velto_alpn_v1};
    // Client side: present the identity's certificate when the server asks.
    bool present_certificate = true;
    // Refuse, at build time, a key that does not belong to the certificate.
    bool check_key_matches = true;
};

// QUIC client configuration for this device: TLS 1.3 only with the nine accepted signature
// schemes, the identity's certificate as the one-certificate chain, ALPN "velto/2" then
// "velto/1", and any
// server certificate accepted (expired, other host, unknown issuer) while the handshake
// signature is still verified. The identity is copied; the result shares nothing with other
// configurations. Fails with GnuTLS's text when the key is unusable or does not fit the
// certificate.
Result<QuicClientConfig> quic_client_config(const Identity& identity,
                                            const TlsOptions& options = {});

// QUIC server configuration for this device: as the client's, a client certificate is
// mandatory (a client without one is refused with alert 116), and of the client's protocols
// the server's first choice wins ("velto/2" whenever the client offers it).
Result<QuicServerConfig> quic_server_config(const Identity& identity,
                                            const TlsOptions& options = {});

} // namespace velto
