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

Result<std::string> read_file(const std::filesystem::path& path) {
    FdGuard fd(open_retrying(path.c_str(), O_RDONLY, 0));
    if (fd.get() < 0) {
        return last_os_error();
    }
    std::string content;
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
            return content;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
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
        raw_fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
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
    // The empty path is the working directory, which exists.
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return Error{os_error_text(ec.value())};
    }
    return {};
}

} // namespace velto
