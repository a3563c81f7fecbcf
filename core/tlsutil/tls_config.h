#pragma once

#include "common/result.h"
#include "identity/identity.h"
#include "quic/quic_config.h"

#include <string>

namespace velto {

// The application protocol both sides speak; a peer without it is refused (TLS alert 120).
inline constexpr const char* velto_alpn = "velto/1";

// Variations of the TLS setup. The product always uses the defaults; the others exist to
// play a misbehaving peer in tests.
struct TlsOptions {
    // The one application protocol offered (client) or accepted (server); empty offers none.
    std::string alpn = velto_alpn;
    // Client side: present the identity's certificate when the server asks.
    bool present_certificate = true;
    // Refuse, at build time, a key that does not belong to the certificate.
    bool check_key_matches = true;
};

// QUIC client configuration for this device: TLS 1.3 only with the nine accepted signature
// schemes, the identity's certificate as the one-certificate chain, ALPN "velto/1", and any
// server certificate accepted (expired, other host, unknown issuer) while the handshake
// signature is still verified. The identity is copied; the result shares nothing with other
// configurations. Fails with GnuTLS's text when the key is unusable or does not fit the
// certificate.
Result<QuicClientConfig> quic_client_config(const Identity& identity,
                                            const TlsOptions& options = {});

// QUIC server configuration for this device: as the client's, and a client certificate is
// mandatory (a client without one is refused with alert 116).
Result<QuicServerConfig> quic_server_config(const Identity& identity,
                                            const TlsOptions& options = {});

} // namespace velto
