#include "common/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {
namespace {

// Closes the descriptor when the scope ends.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, so a failed final flush is not lost.
    int close_now() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

Error last_os_error() {
    return Error{os_error_text(errno)};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_os_error();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The path leads nowhere: no such entry, or a component on the way is not a directory.
bool names_no_file(int errnum) {
    return errnum == ENOENT || errnum == ENOTDIR;
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_from(const struct stat& info) {
    return FileStamp{static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim), static_cast<std::int64_t>(info.st_size)};
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

namespace {

// read_existing_file, telling in `missing` why a missing file is missing.
Result<std::optional<FileContent>>
read_if_there(const std::filesystem::path& path, std::size_t max_bytes, int& missing) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; what is opened is checked below
    // before a single byte is read.
    FdGuard fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
    if (fd.get() < 0) {
        if (names_no_file(errno)) {
            missing = errno;
            return std::optional<FileContent>{};
        }
        return last_os_error();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return last_os_error();
    }
    if (S_ISDIR(info.st_mode)) {
        return Error{os_error_text(EISDIR)};
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{"not a regular file"};
    }
    const Error too_large{"file is larger than " + std::to_string(max_bytes) + " bytes"};
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return too_large;
    }
    FileContent content{std::string(), stamp_from(info)};
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_os_error();
        }
        if (n == 0) {
            return std::optional<FileContent>(std::move(content));
        }
        // The file may have grown since it was measured.
        if (content.bytes.size() + static_cast<size_t>(n) > max_bytes) {
            return too_large;
        }
        content.bytes.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

Result<std::optional<FileContent>> read_existing_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
    int missing = 0;
    return read_if_there(path, max_bytes, missing);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    int missing = 0;
    auto read = read_if_there(path, max_bytes, missing);
    if (!read) {
        return read.error();
    }
    if (!read.value()) {
        return Error{os_error_text(missing)};
    }
    return std::move(read.value()->bytes);
}

Result<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (names_no_file(errno)) {
            return std::optional<FileStamp>{};
        }
        return last_os_error();
    }
    return std::optional<FileStamp>(stamp_from(info));
}

Result<void>
write_file(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    FdGuard fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (fd.get() < 0) {
        return last_os_error();
    }
    // An existing file keeps its old mode on open; a private key must not.
    if (access == FileAccess::owner_only && ::fchmod(fd.get(), 0600) != 0) {
        return last_os_error();
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return written;
    }
    if (fd.close_now() != 0) {
        return last_os_error();
    }
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    int raw_fd = -1;
    // O_EXCL on a fresh name: never reuse or follow somebody else's file.
    for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
        temporary = path;
        temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        raw_fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (raw_fd < 0 && errno != EEXIST) {
            return last_os_error();
        }
    }
    if (raw_fd < 0) {
        return last_os_error();
    }
    FdGuard fd(raw_fd);
    const auto fail = [&temporary]() {
        Error error = last_os_error();
        ::unlink(temporary.c_str());
        return error;
    };
    // The file-creation mask may have taken bits away; the owner needs both.
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail();
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0 || fd.close_now() != 0) {
        return fail();
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail();
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const std::filesystem::path directory =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    FdGuard dir(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

Result<void> make_directories(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // Set through the new directory itself, so a name swapped in meanwhile is not
            // touched; the file-creation mask may have taken bits away.
            FdGuard made(open_retrying(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
            if (made.get() < 0 || ::fchmod(made.get(), 0700) != 0) {
                return last_os_error();
            }
            continue;
        }
        if (errno != EEXIST) {
            return last_os_error();
        }
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) {
            return last_os_error();
        }
        if (!S_ISDIR(info.st_mode)) {
            return Error{os_error_text(ENOTDIR)};
        }
    }
    return {};
}

} // namespace velto
