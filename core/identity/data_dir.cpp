/*
 * Resolves the data directory from a process-wide override first and the environment second. The
 * mutex covers each access to the override, so it may be set and read from different threads.
 */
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

Result<std::filesystem::path> data_dir() {
    {
        std::lock_guard lock(override_mutex);
        if (data_dir_override) {
            return *data_dir_override;
        }
    }
    if (const char* velto_home = std::getenv("VELTO_HOME")) {
        return std::filesystem::path(velto_home);
    }
    // An empty HOME counts as unset, since it would give the relative path ".velto".
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".velto";
    }
    return Error{"no data directory: HOME is not set (set HOME or VELTO_HOME)",
                 ErrorCode::no_data_dir};
}

} // namespace velto
