/*
 * Judges from ownership and mode bits whether an install directory and the folder around it can be
 * changed by this user alone. The path overload opens the parent and passes the descriptor on, so
 * both looks go through one open folder. The first failed check decides the answer, parent before
 * install.
 */
#include "updater/install_place.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace velto::app {
namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

} // namespace

bool ownedPrivately(const struct stat& entry) {
    return entry.st_uid == ::getuid() && (entry.st_mode & kOthersWrite) == 0;
}

InstallPlace judgeInstallPlace(int parentFd, const std::string& name) {
    struct stat parent {};
    if (::fstat(parentFd, &parent) != 0 || !S_ISDIR(parent.st_mode)) {
        return InstallPlace::Missing;
    }
    if (parent.st_uid != ::getuid()) {
        return InstallPlace::NotOwned;
    }
    if ((parent.st_mode & kOthersWrite) != 0) {
        return InstallPlace::OthersCanWrite;
    }
    if ((parent.st_mode & S_IWUSR) == 0) {
        return InstallPlace::NotWritable;
    }
    struct stat install {};
    // Not following links makes a symbolic link fail the directory test, so a linked install
    // counts as Missing.
    if (::fstatat(parentFd, name.c_str(), &install, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(install.st_mode)) {
        return InstallPlace::Missing;
    }
    if (install.st_uid != ::getuid()) {
        return InstallPlace::NotOwned;
    }
    if ((install.st_mode & kOthersWrite) != 0) {
        return InstallPlace::OthersCanWrite;
    }
    return InstallPlace::Private;
}

InstallPlace judgeInstallPlace(const std::string& installDir) {
    const std::filesystem::path path(installDir);
    const std::string name = path.filename();
    // The last component must be a real name: "/home/u/Velto/" with its trailing slash has an
    // empty filename and is Missing.
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
        return InstallPlace::Missing;
    }
    const int parentFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return InstallPlace::Missing;
    }
    const InstallPlace place = judgeInstallPlace(parentFd, name);
    ::close(parentFd);
    return place;
}

} // namespace velto::app
