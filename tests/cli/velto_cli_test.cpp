// Runs the real velto-cli, which loads the real libvelto_core.so, against temporary data
// directories.
#include "support/host_name.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace velto {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ProcessResult;
using testing::run_process;
using testing::system_host_name;
using testing::TempDir;

ProcessResult velto_cli(std::vector<std::string> args) {
    args.insert(args.begin(), VELTO_CLI_PATH);
    return run_process(args);
}

TEST(VeltoCliIdentityTest, PrintsLabelledLinesAndTheLibrarysJsonUnchanged) {
    TempDir dir;
    const auto text = velto_cli({"--data-dir", dir.path(), "identity"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    const std::string host = system_host_name();
    EXPECT_THAT(text.out, MatchesRegex("fingerprint: [0-9a-f]{64}\n"
                                       "name: +" +
                                       host +
                                       "\n"
                                       "os: +linux\n"));
    const std::string fingerprint = text.out.substr(13, 64);

    const auto json = velto_cli({"identity", "--json", "--data-dir=" + dir.path().string()});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, R"({"fingerprint":")" + fingerprint + R"(","name":")" + host +
                            R"(","os":"linux"})" + "\n");
}

TEST(VeltoCliIdentityTest, BrokenCertificateFailsWithTheCoresMessage) {
    TempDir dir;
    ASSERT_EQ(velto_cli({"--data-dir", dir.path(), "identity"}).exit_code, 0);
    std::ofstream(dir / "identity/cert.pem") << "-----END CERTIFICATE-----\n";
    const auto result = velto_cli({"--data-dir", dir.path(), "identity"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velto-cli: bad cert.pem\n");
}

struct UsageCase {
    const char* label;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoCliUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(VeltoCliUsageTest, BadCommandLineExitsWithTwoAndSaysWhy) {
    const auto result = velto_cli(GetParam().args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliUsageTest,
    ::testing::Values(
        UsageCase{"no_command", {}, "no command given"},
        UsageCase{"unknown_command", {"fly"}, "unknown command 'fly'"},
        UsageCase{"unknown_option", {"identity", "--verbose"}, "unexpected argument '--verbose'"},
        UsageCase{"extra_argument", {"identity", "now"}, "unexpected argument 'now'"},
        UsageCase{
            "data_dir_without_value", {"identity", "--data-dir"}, "--data-dir needs a directory"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VeltoCliHelpTest, ListsCommandsAndExitsWithZero) {
    const auto result = velto_cli({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, HasSubstr("identity [--json]"));
}

// A copy of the program away from the library finds it through the loader's search path, and
// fails cleanly without it.
TEST(VeltoCliLoadingTest, FallsBackToTheLoaderSearchPath) {
    TempDir dir;
    const auto program = dir / "velto-cli";
    std::filesystem::copy_file(VELTO_CLI_PATH, program);
    const std::vector<std::string> args = {program, "--data-dir", dir / "data", "identity"};

    const auto found =
        run_process(args, {std::string("LD_LIBRARY_PATH=") + VELTO_CORE_LIBRARY_DIR});
    EXPECT_EQ(found.exit_code, 0) << found.err;

    const auto missing = run_process(args, {"LD_LIBRARY_PATH="});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, HasSubstr("velto-cli: cannot load libvelto_core.so"));
}

} // namespace
} // namespace velto
