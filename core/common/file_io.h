#pragma once

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velto {

// The system's description of an errno value followed by " (os error N)".
std::string os_error_text(int errnum);

// Reads the whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

enum class FileAccess {
    // Default permissions, subject to the process's file-creation mask.
    standard,
    // Owner read and write only, from the moment the file exists (for private keys).
    owner_only,
};

// Creates or truncates the file in place and writes the bytes.
Result<void> write_file(const std::filesystem::path& path,
                        std::string_view bytes,
                        FileAccess access = FileAccess::standard);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so readers see either the old content or the new one, never a partial file.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory and every missing parent; an existing directory is fine.
Result<void> make_directories(const std::filesystem::path& path);

} // namespace velto
