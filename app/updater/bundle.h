#pragma once

#include <QString>

#include <optional>

namespace velto::app {

// The marker file a release archive's `Velto/` directory holds: {"build": N}.
inline constexpr const char* kBundleMarker = "velto-bundle.json";
// The helper that finishes an install, relative to `Velto/`.
inline constexpr const char* kSwapHelper = "lib/velto/velto-swap";

// The self-contained install directory the running program belongs to: the parent of the
// executable's `bin/` when it holds the release marker. Nothing for any other place (a system
// package, a shared prefix, the build tree), which self-update must never touch.
std::optional<QString> selfContainedInstallDir(const QString& executablePath);

} // namespace velto::app
