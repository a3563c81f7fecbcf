#include "updater/install_swap.h"

#include "updater/install_place.h"

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velto::app {
namespace {

// A descriptor closed with its scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Which file an entry is, to tell whether a directory is the one that was moved.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<struct stat> entry(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return st;
}

std::optional<FileId> idOf(int dirFd, const char* name) {
    const std::optional<struct stat> st = entry(dirFd, name);
    if (!st) {
        return std::nullopt;
    }
    return FileId{st->st_dev, st->st_ino};
}

Fd openDir(int dirFd, const char* name) {
    return Fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The work directory as the install script makes it: this user's, closed to everyone else, on
// the install's file system (so the exchange is a rename).
bool isPrivateWorkDir(int workFd, const struct stat& parent) {
    struct stat work {};
    return ::fstat(workFd, &work) == 0 && S_ISDIR(work.st_mode) && work.st_uid == ::getuid() &&
           (work.st_mode & (S_IRWXG | S_IRWXO)) == 0 && work.st_dev == parent.st_dev;
}

// The program of the install named `name` in `parentFd`, when only this user can change the
// install, its bin/ and the program, and (when `expected` is given) the install is that
// directory.
bool startable(int parentFd, const std::string& name, const std::optional<FileId>& expected) {
    const std::optional<struct stat> install = entry(parentFd, name.c_str());
    if (!install || !S_ISDIR(install->st_mode) || !ownedPrivately(*install) ||
        (expected && !(FileId{install->st_dev, install->st_ino} == *expected))) {
        return false;
    }
    const Fd installFd = openDir(parentFd, name.c_str());
    if (!installFd.valid()) {
        return false;
    }
    const std::optional<struct stat> bin = entry(installFd.get(), "bin");
    if (!bin || !S_ISDIR(bin->st_mode) || !ownedPrivately(*bin)) {
        return false;
    }
    const Fd binFd = openDir(installFd.get(), "bin");
    if (!binFd.valid()) {
        return false;
    }
    const std::optional<struct stat> program = entry(binFd.get(), "velto");
    return program && S_ISREG(program->st_mode) && ownedPrivately(*program) &&
           (program->st_mode & S_IXUSR) != 0;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace

SwapOutcome
finishUpdate(const std::string& installDir, const std::string& workDir, const SwapDeps& deps) {
    const std::filesystem::path install(installDir);
    const std::string name = install.filename();
    if (!install.is_absolute() || name.empty() || name == "." || name == "..") {
        return SwapOutcome::Refused;
    }
    const Fd parentFd(::open(install.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent {};
    // In a folder that others can change, neither what is there nor the path to it can be
    // trusted: touch nothing, start nothing.
    if (!parentFd.valid() || ::fstat(parentFd.get(), &parent) != 0 ||
        judgeInstallPlace(parentFd.get(), name) != InstallPlace::Private) {
        return SwapOutcome::Refused;
    }

    SwapOutcome outcome = SwapOutcome::Kept;
    std::optional<FileId> inPlace;
    if (!workDir.empty()) {
        const Fd workFd(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!workFd.valid() || !isPrivateWorkDir(workFd.get(), parent)) {
            return SwapOutcome::Refused;
        }
        const std::optional<struct stat> copy = entry(workFd.get(), kUnpackedCopy);
        const std::optional<FileId> previous = idOf(parentFd.get(), name.c_str());
        if (copy && S_ISDIR(copy->st_mode) && copy->st_uid == ::getuid() && previous) {
            const FileId fresh{copy->st_dev, copy->st_ino};
            if (deps.exchange(workFd.get(), kUnpackedCopy, parentFd.get(), name.c_str()) == 0) {
                // Removing the previous install is safe only once each directory is seen
                // where the exchange put it.
                if (idOf(parentFd.get(), name.c_str()) != fresh ||
                    idOf(workFd.get(), kUnpackedCopy) != previous) {
                    return SwapOutcome::Refused;
                }
                outcome = SwapOutcome::Swapped;
                inPlace = fresh;
            } else if (idOf(workFd.get(), kUnpackedCopy) != fresh) {
                return SwapOutcome::Refused;
            }
        }
        // Holds only the new copy, or after the exchange the previous install.
        removeTree(workDir);
    }

    if (startable(parentFd.get(), name, inPlace)) {
        deps.start((install / "bin" / "velto").string());
    }
    return outcome;
}

} // namespace velto::app
