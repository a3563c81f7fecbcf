#include "shell/data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velto::app {
namespace {

bool hasIdentity(const QString& dir) {
    // Both files: a copy cut short before the certificate is made again next time.
    return QFileInfo::exists(dir + QStringLiteral("/identity/cert.pem")) &&
           QFileInfo::exists(dir + QStringLiteral("/identity/key.pem"));
}

// Copies one file keeping its permissions (the key is readable by its owner only).
bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        return false;
    }
    return QFile::setPermissions(to, QFile::permissions(from));
}

} // namespace

QString appDataDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            return {};
        }
        base = home + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/velto");
}

bool adoptLegacyIdentity(const QString& legacyDir, const QString& dataDir) {
    if (legacyDir.isEmpty() || dataDir.isEmpty() || hasIdentity(dataDir) ||
        !hasIdentity(legacyDir)) {
        return true;
    }
    const QString identity = dataDir + QStringLiteral("/identity");
    if (!QDir().mkpath(identity)) {
        return false;
    }
    QFile::setPermissions(identity, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bool ok = true;
    // The certificate last: until it is there, the identity counts as not copied.
    const QString trust = legacyDir + QStringLiteral("/trust.json");
    if (QFileInfo::exists(trust)) {
        ok = copyFile(trust, dataDir + QStringLiteral("/trust.json")) && ok;
    }
    for (const char* name : {"key.pem", "cert.pem"}) {
        const QString from = legacyDir + QStringLiteral("/identity/") + QLatin1String(name);
        if (QFileInfo::exists(from)) {
            ok = copyFile(from, identity + QLatin1Char('/') + QLatin1String(name)) && ok;
        }
    }
    return ok;
}

} // namespace velto::app
