/*
 * Builds the byte strings that signatures cover and checks Ed25519 signatures over them with
 * GnuTLS.
 */
#include "updater/signature.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

namespace velto::app {
namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

// Borrows the array's memory without copying, so `bytes` must outlive the result. The cast is
// there because the struct's pointer is not const.
gnutls_datum_t datum(const QByteArray& bytes) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData())),
            static_cast<unsigned int>(bytes.size())};
}

} // namespace

QByteArray archiveMessage(int build, const QByteArray& sha512) {
    // The newline ends the digits, so the build number cannot run into the hash bytes after it.
    return QByteArray("velto-update ") + QByteArray::number(build) + '\n' + sha512;
}

QByteArray manifestMessage(const QByteArray& manifestText) {
    return QByteArray("velto-manifest\n") + manifestText;
}

bool verifySignature(const QByteArray& publicKey,
                     const QByteArray& message,
                     const QString& signatureBase64) {
    if (publicKey.size() != kKeySize) {
        return false;
    }
    // Characters outside Latin-1 become '?', which is not base64, so decoding aborts on them.
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != kSignatureSize) {
        return false;
    }
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) < 0) {
        return false;
    }
    const gnutls_datum_t raw = datum(publicKey);
    const gnutls_datum_t data = datum(message);
    const gnutls_datum_t sig = datum(signature.decoded);
    // GnuTLS reports failure as a negative code. A key that fails to import is never used to
    // verify, and both outcomes reach the deinit below.
    const bool ok =
        gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &raw, nullptr) >= 0 &&
        gnutls_pubkey_verify_data2(key, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &sig) >= 0;
    gnutls_pubkey_deinit(key);
    return ok;
}

} // namespace velto::app
