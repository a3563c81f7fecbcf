#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velto::cli {

// The directory the desktop program keeps its identity and trust list in, which velto-cli
// shares: "$XDG_DATA_HOME/velto", default "~/.local/share/velto". Nothing when no home
// directory is known.
std::optional<std::filesystem::path> shared_data_dir();

// The directory earlier versions of velto-cli used: "~/.velto". Nothing without HOME.
std::optional<std::filesystem::path> legacy_data_dir();

// When `data_dir` holds no identity yet and `legacy_dir` does, copies "identity/" and
// "trust.json" over once, so pairings made before survive; the legacy files stay as they are.
// On failure returns what went wrong.
std::optional<std::string> adopt_legacy_identity(const std::filesystem::path& legacy_dir,
                                                 const std::filesystem::path& data_dir);

} // namespace velto::cli
