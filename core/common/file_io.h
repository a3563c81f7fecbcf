#pragma once

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The system's description of an errno value followed by " (os error N)".
std::string os_error_text(int errnum);

// Which file a read saw and in what state: another inode, a new modification or change time or
// another size means the content may differ.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// What read_existing_file found.
struct FileContent {
    std::string bytes;
    FileStamp stamp;
};

// The largest file the reads below accept unless told otherwise.
inline constexpr std::size_t default_read_limit = std::size_t{4} << 20;

// Reads the whole file as bytes. Only a regular file (a symbolic link to one is fine) of at
// most `max_bytes` is read; a FIFO, device or directory is refused at once, never waited on.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = default_read_limit);

// The same, with nothing (not an error) when the file does not exist (also when a component of
// the path is not a directory), and the stamp of what was read.
Result<std::optional<FileContent>> read_existing_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = default_read_limit);

// The stamp of the file the path names now (following symbolic links); nothing when there is
// no such file.
Result<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path);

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

// Writes the bytes to a fresh temporary file beside `path`, flushes it to disk and renames it
// over `path`, so readers see either the old content or the new one, never a partial file.
// The file is owner read and write only whatever the file-creation mask; a symbolic link at
// `path` is replaced, never written through.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory and every missing parent, each new one private to its owner (0700)
// whatever the file-creation mask; existing directories are left as they are.
Result<void> make_directories(const std::filesystem::path& path);

} // namespace velto
