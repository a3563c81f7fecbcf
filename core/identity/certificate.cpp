/*
 * Generates a key and a certificate signed with that same key through GnuTLS, and returns both as
 * DER and as PEM. The key must exist before fill_and_sign can embed and use it, and signing must
 * precede the export. One result code runs through the steps: each runs only while it is
 * non-negative, so the first failure skips the rest and reaches a single check that turns it into
 * an error. Library objects and exported buffers belong to local owners, which release them on
 * every return path.
 */
#include "identity/certificate.h"

#include "identity/fingerprint.h"
#include "identity/key_format.h"
#include "identity/pem.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <netinet/in.h>

namespace velto {
namespace {

// The validity window: wide enough that a wrong clock on either side never matters; peers
// identify certificates by fingerprint, not by dates.
constexpr std::chrono::sys_days not_before{std::chrono::year{1975} / 1 / 1};
constexpr std::chrono::sys_days not_after{std::chrono::year{4096} / 1 / 1};

// Owns memory GnuTLS allocated for us; wipes it first, since it may hold a private key.
class Datum {
  public:
    Datum() = default;
    ~Datum() {
        if (datum_.data != nullptr) {
            // A plain memset just before the free could be optimised away; gnutls_memset is not.
            gnutls_memset(datum_.data, 0, datum_.size);
            gnutls_free(datum_.data);
        }
    }
    // A copy would free the same buffer a second time.
    Datum(const Datum&) = delete;
    Datum& operator=(const Datum&) = delete;

    // For one export call per object: a second one would overwrite the pointer and leak the first
    // buffer unwiped.
    gnutls_datum_t* out() { return &datum_; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(datum_.data), datum_.size};
    }

  private:
    gnutls_datum_t datum_{nullptr, 0};
};

// Owns one GnuTLS object made by `init` and released by `deinit`.
template <class Handle, int (*init)(Handle*), void (*deinit)(Handle)> class Owned {
  public:
    Owned() { init_result_ = init(&handle_); }
    ~Owned() {
        // An object whose creation failed must not be passed to deinit.
        if (init_result_ == 0) {
            deinit(handle_);
        }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // GnuTLS's code from creating the object: 0 or a negative error.
    int init_result() const { return init_result_; }
    Handle get() const { return handle_; }

  private:
    Handle handle_ = nullptr;
    int init_result_;
};

using PrivateKey =
    Owned<gnutls_x509_privkey_t, gnutls_x509_privkey_init, gnutls_x509_privkey_deinit>;
using Certificate = Owned<gnutls_x509_crt_t, gnutls_x509_crt_init, gnutls_x509_crt_deinit>;

// System days count from the Unix epoch: 1975-01-01 is day 1826, giving 1826 × 86400 = 157766400.
// The year 4096 is beyond 32 bits, so time_t has to be a 64-bit type.
time_t unix_seconds(std::chrono::sys_days day) {
    return static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count());
}

// Sets the one subject alternative name: the address bytes when the name is an IP address.
int set_alt_name(gnutls_x509_crt_t crt, std::string_view subject_name) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string name(subject_name);
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, &v4, sizeof v4,
                                                    GNUTLS_FSAN_SET);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        return gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, &v6, sizeof v6,
                                                    GNUTLS_FSAN_SET);
    }
    return gnutls_x509_crt_set_subject_alt_name(
        crt, GNUTLS_SAN_DNSNAME, name.data(), static_cast<unsigned>(name.size()), GNUTLS_FSAN_SET);
}

// A random positive 16-byte serial number, so two certificates of one subject differ.
int set_serial(gnutls_x509_crt_t crt) {
    std::array<unsigned char, 16> serial{};
    if (const int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()); rc < 0) {
        return rc;
    }
    // Clear the sign bit and keep the leading byte non-zero: a minimal, positive INTEGER.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);
    // The leading byte now lies between 0x40 and 0x7F: 0x00 became 0x40 and 0x93 became 0x53. That
    // leaves 126 random bits.
    return gnutls_x509_crt_set_serial(crt, serial.data(), serial.size());
}

// Returns the first negative GnuTLS code, or the last step's result. The key must already be
// generated.
int fill_and_sign(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, std::string_view name) {
    int rc = gnutls_x509_crt_set_version(crt, 3);
    if (rc >= 0) {
        rc = set_serial(crt);
    }
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                           static_cast<unsigned>(name.size()));
    }
    if (rc >= 0) {
        rc = set_alt_name(crt, name);
    }
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_activation_time(crt, unix_seconds(not_before));
    }
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_expiration_time(crt, unix_seconds(not_after));
    }
    if (rc >= 0) {
        rc = gnutls_x509_crt_set_key(crt, key);
    }
    if (rc >= 0) {
        // Passing the certificate as its own issuer makes it self-signed. The signature covers the
        // fields set above, so a new field has to be set before this call.
        rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
    }
    return rc;
}

} // namespace

Error to_io(int generator_error) {
    return Error{gnutls_strerror(generator_error)};
}

Result<GeneratedIdentity> generate_pem(std::string_view subject_name) {
    PrivateKey key;
    if (key.init_result() < 0) {
        return to_io(key.init_result());
    }
    Certificate crt;
    if (crt.init_result() < 0) {
        return to_io(crt.init_result());
    }
    // The macro packs the curve into the bits argument, which selects P-256 itself and not merely
    // a key size.
    int rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                          GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    if (rc >= 0) {
        rc = fill_and_sign(crt.get(), key.get(), subject_name);
    }
    Datum cert_der;
    if (rc >= 0) {
        rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, cert_der.out());
    }
    Datum key_der;
    if (rc >= 0) {
        // No password and the plain flag give an unencrypted PKCS#8 key, which is what the
        // "PRIVATE KEY" label below stands for.
        rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                               GNUTLS_PKCS_PLAIN, key_der.out());
    }
    if (rc < 0) {
        return to_io(rc);
    }
    // The same check is applied when a stored key is loaded, so a key that loading would refuse is
    // not handed out here.
    if (auto format = classify_private_key(key_der.view()); !format) {
        return format.error();
    }

    GeneratedIdentity generated;
    // Copied into strings because the Datum buffers are wiped and freed on return.
    generated.identity.cert_der = std::string(cert_der.view());
    generated.identity.key_der = std::string(key_der.view());
    // Taken over the DER bytes, as on loading, so the identity keeps its fingerprint after being
    // stored and read back.
    generated.identity.fingerprint = fingerprint_of(generated.identity.cert_der);
    generated.cert_pem = der_to_pem(generated.identity.cert_der, "CERTIFICATE");
    generated.key_pem = der_to_pem(generated.identity.key_der, "PRIVATE KEY");
    return generated;
}

} // namespace velto
