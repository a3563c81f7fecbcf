#pragma once

#include "common/result.h"

#include <filesystem>

namespace velto {

// Replaces the data directory override; every later data_dir() returns it.
void set_data_dir(const std::filesystem::path& path);

// The data directory to use now, resolved afresh at every call: the override, else
// $VELTO_HOME (even when empty), else $HOME/.velto. With none of them an error: files written
// relative to wherever the process happened to start would be lost or found by accident.
// Creates nothing.
Result<std::filesystem::path> data_dir();

} // namespace velto
