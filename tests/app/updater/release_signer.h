#pragma once

#include <QByteArray>
#include <QString>
#include <gnutls/abstract.h>

namespace velto::testing {

// A fresh Ed25519 release key pair for one test, made with GnuTLS.
class ReleaseSigner {
  public:
    ReleaseSigner();
    ~ReleaseSigner();
    ReleaseSigner(const ReleaseSigner&) = delete;
    ReleaseSigner& operator=(const ReleaseSigner&) = delete;

    // The raw 32-byte public key, as the updater takes it.
    QByteArray publicKey() const { return publicKey_; }
    // The base64 signature of `message`.
    QString sign(const QByteArray& message) const;
    // The archive signature a release carries for `archive` offered as `build`.
    QString signArchive(int build, const QByteArray& archive) const;
    // What the server sends for the manifest text `manifest`: the envelope with its signature.
    QByteArray signManifest(const QByteArray& manifest) const;

  private:
    gnutls_privkey_t key_ = nullptr;
    QByteArray publicKey_;
};

} // namespace velto::testing
