#include "identity/identity.h"

#include "common/file_io.h"
#include "common/utf8.h"
#include "identity/certificate.h"
#include "identity/data_dir.h"
#include "identity/fingerprint.h"
#include "identity/key_format.h"
#include "identity/pem.h"

#include <sys/stat.h>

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
                        const std::filesystem::path& identity_dir,
                        const std::filesystem::path& cert_path,
                        const std::filesystem::path& key_path) {
    auto generated = generate_pem(subject_name);
    if (!generated) {
        return generated.error();
    }
    if (auto made = make_directories(identity_dir); !made) {
        return made.error();
    }
    if (auto written = write_file(cert_path, generated.value().cert_pem); !written) {
        return written.error();
    }
    // Created owner-only rather than restricted after writing, so the key is never readable
    // by others, not even for a moment.
    if (auto written = write_file(key_path, generated.value().key_pem, FileAccess::owner_only);
        !written) {
        return written.error();
    }
    return std::move(generated.value().identity);
}

} // namespace

Result<Identity> load_or_create(std::string_view subject_name,
                                const std::filesystem::path& identity_dir) {
    const auto cert_path = identity_dir / "cert.pem";
    const auto key_path = identity_dir / "key.pem";
    // A missing file or an inaccessible directory both mean: make a new identity.
    if (has_metadata(cert_path) && has_metadata(key_path)) {
        return load(cert_path, key_path);
    }
    return create(subject_name, identity_dir, cert_path, key_path);
}

Result<Identity> load_or_create(std::string_view subject_name) {
    return load_or_create(subject_name, data_dir() / "identity");
}

} // namespace velto
