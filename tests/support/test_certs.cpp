/*
 * Makes identities for TLS tests with GnuTLS: a usable one, and others that each have one specific
 * defect. A key pair is generated first, a certificate is filled in around its public half and
 * signed last, and both are exported as DER and bundled with the certificate's fingerprint. Key
 * and Cert own their GnuTLS handles, while the exported identity holds plain bytes and outlives
 * them.
 */
#include "support/test_certs.h"

#include "identity/fingerprint.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace velto::testing {
namespace {

// GnuTLS reports errors as negative codes; zero and positive results count as success.
void check(int rv, const char* what) {
    if (rv < 0) {
        throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
    }
}

struct Key {
    gnutls_x509_privkey_t key = nullptr;
    explicit Key(KeyFormat format) {
        check(gnutls_x509_privkey_init(&key), "privkey_init");
        if (format == KeyFormat::pkcs1_rsa) {
            check(gnutls_x509_privkey_generate(key, GNUTLS_PK_RSA, 2048, 0), "generate rsa");
        } else {
            // The size argument carries the curve here, encoded by the macro, rather than a number
            // of bits.
            check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                               GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
                  "generate ecdsa");
        }
    }
    ~Key() { gnutls_x509_privkey_deinit(key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The encoding follows the argument and not the key, so pass the format the key was created
    // with. Anything but pkcs8_ecdsa gets the key type's traditional encoding.
    std::string der(KeyFormat format) const {
        gnutls_datum_t out{};
        if (format == KeyFormat::pkcs8_ecdsa) {
            check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr,
                                                    GNUTLS_PKCS_PLAIN, &out),
                  "export pkcs8");
        } else {
            check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_DER, &out), "export");
        }
        std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
        // GnuTLS allocated the buffer and the caller must free it, hence the copy into a string
        // first.
        gnutls_free(out.data);
        return bytes;
    }
};

// Holds an unsigned certificate after construction. Signing is a separate step so that either its
// own key or a CA can do it, and it must come after every field is set, because the signature
// covers them.
struct Cert {
    gnutls_x509_crt_t crt = nullptr;
    std::string name;
    Cert(const std::string& subject_name, time_t not_before, time_t not_after, const Key& subject)
        : name(subject_name) {
        check(gnutls_x509_crt_init(&crt), "crt_init");
        // Extensions such as the alternative name below exist only in version 3.
        check(gnutls_x509_crt_set_version(crt, 3), "version");
        unsigned char serial[8];
        gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
        // Clears the top bit so the serial is a positive DER integer: a first byte of 0xff becomes
        // 0x7f.
        serial[0] &= 0x7f;
        check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
        check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                            name.size()),
              "dn");
        check(gnutls_x509_crt_set_activation_time(crt, not_before), "activation");
        check(gnutls_x509_crt_set_expiration_time(crt, not_after), "expiration");
        check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name.data(),
                                                   name.size(), GNUTLS_FSAN_SET),
              "san");
        check(gnutls_x509_crt_set_key(crt, subject.key), "set_key");
    }
    ~Cert() { gnutls_x509_crt_deinit(crt); }
    Cert(const Cert&) = delete;
    Cert& operator=(const Cert&) = delete;

    // Issuer and subject get the same name, and the certificate is passed as its own issuer.
    void self_sign(const Key& key) {
        check(gnutls_x509_crt_set_issuer_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                                   name.size()),
              "issuer");
        check(gnutls_x509_crt_sign2(crt, crt, key.key, GNUTLS_DIG_SHA256, 0), "sign");
    }
    std::string der() const {
        gnutls_datum_t out{};
        check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out), "export crt");
        std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
        gnutls_free(out.data);
        return bytes;
    }
};

// 1975-01-01 and 4096-01-01 (GeneralizedTime): the window the device certificates use.
constexpr time_t long_ago = 157'766'400;
// Too large for 32 bits, so this relies on a 64-bit time_t.
constexpr time_t far_future = 67'090'396'800;

Identity identity_of(const std::string& cert_der, std::string key_der) {
    return Identity{std::move(key_der), fingerprint_of(cert_der), cert_der};
}

Identity
self_signed(const std::string& name, time_t not_before, time_t not_after, KeyFormat format) {
    Key key(format);
    Cert cert(name, not_before, not_after, key);
    cert.self_sign(key);
    return identity_of(cert.der(), key.der(format));
}

} // namespace

// Generates a new key on every call, so two identities with the same name still have different
// fingerprints.
Identity fresh_identity(const std::string& name, KeyFormat format) {
    return self_signed(name, long_ago, far_future, format);
}

Identity expired_identity() {
    // The window spans 31,622,400 seconds, or 366 days, and closed long ago; the signature and
    // name are still in order.
    return self_signed("velto-test", 946'684'800, 978'307'200, KeyFormat::pkcs8_ecdsa);
}

// The name is the only difference: both the common name and the alternative name carry it.
Identity other_name_identity() {
    return self_signed("other.example.org", long_ago, far_future, KeyFormat::pkcs8_ecdsa);
}

Identity unknown_issuer_identity() {
    Key ca_key(KeyFormat::pkcs8_ecdsa);
    Cert ca("Unknown Test CA", long_ago, far_future, ca_key);
    // Marks the certificate as a CA with no limit on path length; it has to be set before signing.
    check(gnutls_x509_crt_set_basic_constraints(ca.crt, 1, -1), "ca constraints");
    ca.self_sign(ca_key);

    Key key(KeyFormat::pkcs8_ecdsa);
    Cert cert("velto-test", long_ago, far_future, key);
    check(gnutls_x509_crt_sign2(cert.crt, ca.crt, ca_key.key, GNUTLS_DIG_SHA256, 0), "sign");
    // Only the leaf is returned. The CA certificate is dropped here, so a peer receiving this
    // identity has no issuer to check it against.
    return identity_of(cert.der(), key.der(KeyFormat::pkcs8_ecdsa));
}

Identity mismatched_key_identity() {
    Identity certified = fresh_identity();
    Key other(KeyFormat::pkcs8_ecdsa);
    // The certificate and fingerprint still belong together, but the private key is now an
    // unrelated one, so it cannot prove possession of the certified key.
    certified.key_der = other.der(KeyFormat::pkcs8_ecdsa);
    return certified;
}

} // namespace velto::testing
