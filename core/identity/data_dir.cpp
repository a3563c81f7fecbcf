#include "identity/data_dir.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace velto {
namespace {

std::mutex override_mutex;
// Set only through set_data_dir; lives for the whole process.
std::optional<std::filesystem::path> data_dir_override;

} // namespace

void set_data_dir(const std::filesystem::path& path) {
    std::lock_guard lock(override_mutex);
    data_dir_override = path;
}

std::filesystem::path data_dir() {
    {
        std::lock_guard lock(override_mutex);
        if (data_dir_override) {
            return *data_dir_override;
        }
    }
    if (const char* velto_home = std::getenv("VELTO_HOME")) {
        return velto_home;
    }
    if (const char* home = std::getenv("HOME")) {
        return std::filesystem::path(home) / ".velto";
    }
    return std::filesystem::path(".") / ".velto";
}

} // namespace velto
