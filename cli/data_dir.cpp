#include "data_dir.h"

#include <cstdlib>
#include <system_error>

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

bool has_identity(const fs::path& dir) {
    // Both files: a copy cut short before the certificate is made again next time.
    std::error_code ec;
    return fs::exists(dir / "identity" / "cert.pem", ec) &&
           fs::exists(dir / "identity" / "key.pem", ec);
}

// Copies one file with its permission bits, made owner-only with `private_only`.
std::optional<std::string> copy_one(const fs::path& from, const fs::path& to, bool private_only) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        auto perms = fs::status(from, ec).permissions();
        if (private_only) {
            perms &= fs::perms::owner_all;
        }
        if (!ec) {
            fs::permissions(to, perms, ec);
        }
    }
    if (ec) {
        return "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> shared_data_dir() {
    // A relative XDG_DATA_HOME is invalid by the base directory rules and is ignored.
    if (const char* data_home = std::getenv("XDG_DATA_HOME");
        data_home != nullptr && fs::path(data_home).is_absolute()) {
        return fs::path(data_home) / "velto";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "share" / "velto";
}

std::optional<fs::path> legacy_data_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return fs::path(home) / ".velto";
}

std::optional<std::string> adopt_legacy_identity(const fs::path& legacy_dir,
                                                 const fs::path& data_dir) {
    if (has_identity(data_dir) || !has_identity(legacy_dir)) {
        return std::nullopt;
    }
    const fs::path identity = data_dir / "identity";
    std::error_code ec;
    fs::create_directories(identity, ec);
    if (!ec) {
        // Nobody else may look into the directory that receives the private key.
        fs::permissions(identity, fs::perms::owner_all, ec);
    }
    if (ec) {
        return "cannot create " + identity.string() + ": " + ec.message();
    }
    if (fs::exists(legacy_dir / "trust.json", ec)) {
        if (auto problem = copy_one(legacy_dir / "trust.json", data_dir / "trust.json", false)) {
            return problem;
        }
    }
    // The certificate last: until it is there, the identity counts as not copied.
    if (auto problem = copy_one(legacy_dir / "identity" / "key.pem", identity / "key.pem", true)) {
        return problem;
    }
    return copy_one(legacy_dir / "identity" / "cert.pem", identity / "cert.pem", false);
}

} // namespace velto::cli
