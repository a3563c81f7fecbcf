#include "identity/identity.h"

#include "common/file_io.h"
#include "common/utf8.h"
#include "identity/certificate.h"
#include "identity/data_dir.h"
#include "identity/fingerprint.h"
#include "identity/key_format.h"
#include "identity/pem.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {
namespace {

// Reads a file that must hold UTF-8 text; other bytes are a read failure like any other.
Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (bytes.ok() && !is_valid_utf8(bytes.value())) {
        return Error{"stream did not contain valid UTF-8"};
    }
    return bytes;
}

bool has_metadata(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Refuses a directory that someone else could plant or swap files in.
Result<void> check_private(const std::filesystem::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return Error{os_error_text(errno)};
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        return Error{"directory " + dir.string() + " may be written by other users"};
    }
    return {};
}

// A key that others may read was not made by this library (it creates it private); it is
// made private now that it is found, never through a symbolic link.
void make_key_private(const std::filesystem::path& key_path) {
    struct stat info {};
    if (::lstat(key_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) {
        return;
    }
    if (::chmod(key_path.c_str(), 0600) == 0) {
        std::cerr << (key_path.string() + " was readable by others; made private (0600)\n")
                  << std::flush;
    }
}

Result<Identity> load(const std::filesystem::path& cert_path,
                      const std::filesystem::path& key_path) {
    const auto cert_text = read_text(cert_path);
    if (!cert_text) {
        return cert_text.error();
    }
    const auto key_text = read_text(key_path);
    if (!key_text) {
        return key_text.error();
    }
    make_key_private(key_path);
    auto cert_der = pem_to_der(cert_text.value(), "CERTIFICATE");
    if (!cert_der) {
        return Error{"bad cert.pem"};
    }
    auto key_der = pem_to_der(key_text.value(), "PRIVATE KEY");
    if (!key_der) {
        return Error{"bad key.pem"};
    }
    // Only the key's container is checked here; the TLS layer parses both when it uses them.
    if (auto format = classify_private_key(*key_der); !format) {
        return format.error();
    }
    Identity identity;
    identity.fingerprint = fingerprint_of(*cert_der);
    identity.cert_der = std::move(*cert_der);
    identity.key_der = std::move(*key_der);
    return identity;
}

Result<Identity> create(std::string_view subject_name,
                        const std::filesystem::path& cert_path,
                        const std::filesystem::path& key_path) {
    auto generated = generate_pem(subject_name);
    if (!generated) {
        return generated.error();
    }
    // Each file appears whole under its name (or not at all), private from the start. The key
    // goes first: a certificate never stands beside a key other than its own for long, and a
    // failure in between leaves a key without certificate, which the next call replaces.
    if (auto written = replace_file(key_path, generated.value().key_pem); !written) {
        return written.error();
    }
    if (auto written = replace_file(cert_path, generated.value().cert_pem); !written) {
        return written.error();
    }
    return std::move(generated.value().identity);
}

// Holds the identity directory's lock file, which serialises processes using the directory.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::filesystem::path& dir) {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            error_ = errno;
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    // Zero when held, else the errno of the failure.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Serialises the threads of this process; the lock file does the same between processes.
std::mutex identity_mutex;

Result<Identity> open_identity(std::string_view subject_name,
                               const std::filesystem::path& identity_dir) {
    const auto cert_path = identity_dir / "cert.pem";
    const auto key_path = identity_dir / "key.pem";
    const std::filesystem::path data_dir =
        identity_dir.has_parent_path() ? identity_dir.parent_path() : ".";
    std::lock_guard guard(identity_mutex);
    if (::access(data_dir.c_str(), F_OK) == 0) {
        if (auto checked = check_private(data_dir); !checked) {
            return checked.error();
        }
    }
    if (auto made = make_directories(identity_dir); !made) {
        return made.error();
    }
    if (auto checked = check_private(identity_dir); !checked) {
        return checked.error();
    }
    const DirectoryLock lock(identity_dir);
    // Looked at only under the lock: another process may have just created the identity.
    const bool existing = has_metadata(cert_path) && has_metadata(key_path);
    if (existing) {
        // A directory that cannot take a lock file (read-only) cannot be written either, so
        // nobody creates files in it meanwhile.
        return load(cert_path, key_path);
    }
    if (lock.error() != 0) {
        return Error{os_error_text(lock.error())};
    }
    return create(subject_name, cert_path, key_path);
}

} // namespace

Result<Identity> load_or_create(std::string_view subject_name,
                                const std::filesystem::path& identity_dir) {
    return with_code(open_identity(subject_name, identity_dir), ErrorCode::identity);
}

Result<Identity> load_or_create(std::string_view subject_name) {
    return load_or_create(subject_name, data_dir() / "identity");
}

} // namespace velto
