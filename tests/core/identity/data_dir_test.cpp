/*
 * Checks how data_dir() picks its path: the override from set_data_dir comes first, then
 * VELTO_HOME, then .velto under HOME, and otherwise there is an error. Each table row sets or
 * unsets both variables through ScopedEnv and compares the result of resolved() with the expected
 * path. Rows with an override run in a child process, the others in the test process itself.
 */
#include "identity/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velto {
namespace {

// Sets or unsets one environment variable for the scope and puts the old value back after.
class ScopedEnv {
  public:
    // The old value is copied because a later setenv may invalidate the pointer from getenv. The
    // name is kept as a bare pointer, so it must outlive this object; string literals do.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // No value unsets the variable, while an empty string sets it to empty. The table needs both,
    // and the destructor uses the first to restore a variable that did not exist.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

    const char* name_;
    std::optional<std::string> old_;
};

struct DataDirCase {
    const char* label;
    std::optional<std::string> override_dir;
    std::optional<std::string> velto_home;
    std::optional<std::string> home;
    // Nothing: no data directory, an error instead.
    std::optional<std::string> expected;
};

void PrintTo(const DataDirCase& c, std::ostream* os) {
    *os << c.label;
}

class DataDirTest : public ::testing::TestWithParam<DataDirCase> {};

// What data_dir() gives: the path, or nothing with its error.
std::optional<std::string> resolved() {
    const auto dir = data_dir();
    if (!dir) {
        EXPECT_EQ(dir.error().message,
                  "no data directory: HOME is not set (set HOME or VELTO_HOME)");
        return std::nullopt;
    }
    return dir.value().string();
}

TEST_P(DataDirTest, ResolvesOverrideThenVeltoHomeThenHomeElseFails) {
    const auto& c = GetParam();
    ScopedEnv velto_home("VELTO_HOME", c.velto_home);
    ScopedEnv home("HOME", c.home);
    // The child's exit code carries the comparison back: 0 when the path matches, 1 when it does
    // not.
    if (c.override_dir) {
        // The override cannot be taken back, so it is set in a child process only.
        EXPECT_EXIT(
            {
                set_data_dir(*c.override_dir);
                std::exit(resolved() == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    } else {
        EXPECT_EQ(resolved(), c.expected);
    }
}

// An empty VELTO_HOME counts as set and gives an empty path, but an empty HOME counts as not set.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DataDirTest,
    ::testing::Values(
        DataDirCase{"override_beats_velto_home", "/srv/velto", "/opt/v", "/home/u", "/srv/velto"},
        DataDirCase{"velto_home_beats_home", std::nullopt, "/opt/v", "/home/u", "/opt/v"},
        DataDirCase{"empty_velto_home_is_the_working_directory", std::nullopt, "", "/home/u", ""},
        DataDirCase{"home_joined_with_dot_velto", std::nullopt, std::nullopt, "/home/u",
                    "/home/u/.velto"},
        DataDirCase{"nothing_set_is_an_error", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt},
        DataDirCase{"empty_home_is_an_error", std::nullopt, std::nullopt, "", std::nullopt},
        DataDirCase{"override_needs_no_home", "/srv/velto", std::nullopt, std::nullopt,
                    "/srv/velto"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
