#pragma once

#include <filesystem>

namespace velto {

// Replaces the data directory override; every later data_dir() returns it.
void set_data_dir(const std::filesystem::path& path);

// The data directory to use now, resolved afresh at every call: the override, else
// $VELTO_HOME (even when empty), else $HOME/.velto, else ./.velto. Creates nothing.
std::filesystem::path data_dir();

} // namespace velto
