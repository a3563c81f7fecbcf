/*
 * Makes an Ed25519 key pair with GnuTLS and signs with it, so tests can produce manifests and
 * archive signatures that the updater accepts. Both higher-level signing methods build their
 * message with the updater's own functions and pass it to sign(), which returns base64. Failures
 * to make the key or to sign throw std::runtime_error.
 */
#include "app/updater/release_signer.h"

#include "updater/signature.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace velto::testing {

ReleaseSigner::ReleaseSigner() {
    gnutls_pubkey_t pub = nullptr;
    gnutls_datum_t x{};
    gnutls_ecc_curve_t curve{};
    const bool ok =
        gnutls_privkey_init(&key_) >= 0 &&
        gnutls_privkey_generate2(key_, GNUTLS_PK_EDDSA_ED25519, 0, 0, nullptr, 0) >= 0 &&
        gnutls_pubkey_init(&pub) >= 0 && gnutls_pubkey_import_privkey(pub, key_, 0, 0) >= 0 &&
        gnutls_pubkey_export_ecc_raw(pub, &curve, &x, nullptr) >= 0;
    if (ok) {
        publicKey_ = QByteArray(reinterpret_cast<const char*>(x.data), static_cast<int>(x.size));
    }
    // publicKey_ holds its own copy by now. After an early failure x.data and pub are still null,
    // which both calls accept.
    gnutls_free(x.data);
    gnutls_pubkey_deinit(pub);
    if (!ok || publicKey_.size() != 32) {
        throw std::runtime_error("cannot make an Ed25519 key pair");
    }
}

ReleaseSigner::~ReleaseSigner() {
    gnutls_privkey_deinit(key_);
}

QString ReleaseSigner::sign(const QByteArray& message) const {
    const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                              static_cast<unsigned int>(message.size())};
    gnutls_datum_t signature{};
    if (gnutls_privkey_sign_data2(key_, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &signature) < 0) {
        throw std::runtime_error("signing failed");
    }
    const QByteArray bytes(reinterpret_cast<const char*>(signature.data),
                           static_cast<int>(signature.size));
    gnutls_free(signature.data);
    return QString::fromLatin1(bytes.toBase64());
}

QString ReleaseSigner::signArchive(int build, const QByteArray& archive) const {
    return sign(
        app::archiveMessage(build, QCryptographicHash::hash(archive, QCryptographicHash::Sha512)));
}

QByteArray ReleaseSigner::signManifest(const QByteArray& manifest) const {
    // The manifest travels as a JSON string, not a nested object, so the signed bytes come back
    // unchanged however the envelope is formatted. This needs valid UTF-8 input.
    const QJsonObject envelope{{"manifest", QString::fromUtf8(manifest)},
                               {"sig", sign(app::manifestMessage(manifest))}};
    return QJsonDocument(envelope).toJson();
}

} // namespace velto::testing
