/*
 * Creates the directory first and inspects it afterwards, so one that already existed meets the
 * same checks of type, owner and permissions as a new one. The first check to fail decides the
 * text returned.
 */
#include "private_dir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::host {
namespace {

QString osError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p with mode 0700 for every directory it makes.
bool makePath(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    // The search starts at index 1 because the root slash would give mkdir an empty name:
    // "/run/a/b" makes "/run", then "/run/a", and the full path follows after the loop.
    for (qsizetype slash = native.indexOf('/', 1); slash != -1;
         slash = native.indexOf('/', slash + 1)) {
        if (::mkdir(native.left(slash).constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QString ensurePrivateDirectory(const QString& path) {
    if (!makePath(path)) {
        return osError(errno);
    }
    struct stat found {};
    // lstat: a link placed there by someone else is not followed.
    if (::lstat(QFile::encodeName(path).constData(), &found) != 0) {
        return osError(errno);
    }
    if (!S_ISDIR(found.st_mode)) {
        return QStringLiteral("не папка");
    }
    if (found.st_uid != ::geteuid()) {
        return QStringLiteral("принадлежит другому пользователю");
    }
    if ((found.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral("открыта другим пользователям");
    }
    return {};
}

} // namespace velto::host
