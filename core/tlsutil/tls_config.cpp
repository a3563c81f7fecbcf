#include "tlsutil/tls_config.h"

#include <gnutls/x509.h>

#include <memory>

namespace velto {
namespace {

// TLS 1.3 only, the usual AEADs, and exactly the nine signature schemes peers may use. QUIC
// forbids the TLS 1.3 middlebox compatibility mode.
constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:%DISABLE_TLS13_COMPAT_MODE";

Error tls_error(const std::string& what, int rv, ErrorCode code = ErrorCode::internal) {
    return Error{what + ": " + gnutls_strerror(rv), code};
}

gnutls_datum_t datum(const std::string& bytes) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
            static_cast<unsigned int>(bytes.size())};
}

// Who the peer is gets decided above the transport, from its certificate's fingerprint, so
// every certificate is accepted here. GnuTLS still checks that the peer signed the handshake
// with that certificate's key.
int accept_any_certificate(gnutls_session_t) {
    return 0;
}

// GnuTLS lets a peer without ALPN through even when ALPN is mandatory; this hook refuses it
// with no_application_protocol. Only our own protocols can ever be selected, so "selected at
// all" is the whole check.
int require_alpn(gnutls_session_t session,
                 unsigned int,
                 unsigned,
                 unsigned int incoming,
                 const gnutls_datum_t*) {
    if (!incoming) {
        return 0;
    }
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 || selected.size == 0) {
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
}

struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_st* credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
struct PriorityDeleter {
    void operator()(gnutls_priority_st* priority) const { gnutls_priority_deinit(priority); }
};
using Credentials = std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter>;
using Priority = std::unique_ptr<gnutls_priority_st, PriorityDeleter>;

struct X509Deleter {
    void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
    void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};

// Installs the identity's certificate and key. The key is PKCS#8 DER as generated; PKCS#1 and
// SEC1 DER are accepted too.
Result<void> set_identity(gnutls_certificate_credentials_t credentials,
                          const Identity& identity,
                          bool check_key_matches) {
    gnutls_x509_crt_t raw_crt = nullptr;
    gnutls_x509_privkey_t raw_key = nullptr;
    if (gnutls_x509_crt_init(&raw_crt) < 0 || gnutls_x509_privkey_init(&raw_key) < 0) {
        gnutls_x509_crt_deinit(raw_crt);
        return Error{"out of memory"};
    }
    std::unique_ptr<gnutls_x509_crt_int, X509Deleter> crt(raw_crt);
    std::unique_ptr<gnutls_x509_privkey_int, X509Deleter> key(raw_key);

    const gnutls_datum_t cert_der = datum(identity.cert_der);
    if (int rv = gnutls_x509_crt_import(crt.get(), &cert_der, GNUTLS_X509_FMT_DER); rv < 0) {
        return tls_error("bad certificate", rv, ErrorCode::identity);
    }
    const gnutls_datum_t key_der = datum(identity.key_der);
    if (gnutls_x509_privkey_import_pkcs8(key.get(), &key_der, GNUTLS_X509_FMT_DER, nullptr,
                                         GNUTLS_PKCS_PLAIN) < 0) {
        if (int rv = gnutls_x509_privkey_import(key.get(), &key_der, GNUTLS_X509_FMT_DER); rv < 0) {
            return tls_error("bad private key", rv, ErrorCode::identity);
        }
    }
    if (!check_key_matches) {
        gnutls_certificate_set_flags(credentials, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
    }
    gnutls_x509_crt_t chain[] = {crt.get()};
    if (int rv = gnutls_certificate_set_x509_key(credentials, chain, 1, key.get()); rv < 0) {
        return tls_error("certificate and key unusable", rv, ErrorCode::identity);
    }
    return {};
}

class GnutlsContext final : public TlsContext {
  public:
    GnutlsContext(bool server,
                  Credentials credentials,
                  Priority priority,
                  std::vector<std::string> alpn)
        : server_(server), credentials_(std::move(credentials)), priority_(std::move(priority)),
          alpn_(std::move(alpn)) {}

    Result<gnutls_session_t> new_session() const override {
        gnutls_session_t session = nullptr;
        const unsigned flags =
            (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
        if (int rv = gnutls_init(&session, flags); rv < 0) {
            return tls_error("TLS session", rv);
        }
        std::vector<gnutls_datum_t> protocols;
        for (const auto& protocol : alpn_) {
            protocols.push_back(datum(protocol));
        }
        int rv = gnutls_priority_set(session, priority_.get());
        if (rv >= 0) {
            rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_.get());
        }
        // The server's order decides, so a client offering both gets the newer pairing.
        const unsigned alpn_flags =
            GNUTLS_ALPN_MANDATORY | (server_ ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0);
        if (rv >= 0 && !protocols.empty()) {
            rv = gnutls_alpn_set_protocols(session, protocols.data(),
                                           static_cast<unsigned>(protocols.size()), alpn_flags);
        }
        if (rv < 0) {
            gnutls_deinit(session);
            return tls_error("TLS session", rv);
        }
        gnutls_session_set_verify_function(session, accept_any_certificate);
        if (server_) {
            gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
            // The certificate request names no authorities: any client certificate will do.
            gnutls_certificate_send_x509_rdn_sequence(session, 1);
            gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO,
                                               GNUTLS_HOOK_POST, require_alpn);
        } else {
            // Checked when the server's certificate arrives, right after its extensions.
            gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CERTIFICATE_PKT,
                                               GNUTLS_HOOK_POST, require_alpn);
        }
        return session;
    }

  private:
    bool server_;
    // Certificate and key of this configuration alone; shared by its sessions, read-only.
    Credentials credentials_;
    Priority priority_;
    // In preference order.
    std::vector<std::string> alpn_;
};

Result<std::shared_ptr<const TlsContext>>
build(bool server, const Identity& identity, const TlsOptions& options) {
    gnutls_certificate_credentials_t raw_credentials = nullptr;
    if (int rv = gnutls_certificate_allocate_credentials(&raw_credentials); rv < 0) {
        return tls_error("TLS credentials", rv);
    }
    Credentials credentials(raw_credentials);
    if (server || options.present_certificate) {
        auto installed = set_identity(credentials.get(), identity, options.check_key_matches);
        if (!installed) {
            return installed.error();
        }
    }
    gnutls_priority_t raw_priority = nullptr;
    if (int rv = gnutls_priority_init(&raw_priority, priorities, nullptr); rv < 0) {
        return tls_error("TLS priorities", rv);
    }
    return std::shared_ptr<const TlsContext>(std::make_shared<GnutlsContext>(
        server, std::move(credentials), Priority(raw_priority), options.alpn));
}

} // namespace

Result<QuicClientConfig> quic_client_config(const Identity& identity, const TlsOptions& options) {
    auto tls = build(false, identity, options);
    if (!tls) {
        return tls.error();
    }
    return QuicClientConfig{std::move(tls.value()), {}};
}

Result<QuicServerConfig> quic_server_config(const Identity& identity, const TlsOptions& options) {
    auto tls = build(true, identity, options);
    if (!tls) {
        return tls.error();
    }
    return QuicServerConfig{std::move(tls.value()), {}, {}};
}

} // namespace velto
