// Where velto-cli keeps its identity when no --data-dir is given, and the one-time copy of an
// identity from the directory earlier versions used.
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velto {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ProcessResult;
using testing::run_process;
using testing::TempDir;

// velto-cli with HOME in a temporary directory and VELTO_HOME unset, unless `env` (each
// "NAME=value") sets it.
ProcessResult velto_cli(const fs::path& home,
                        std::vector<std::string> args,
                        const std::vector<std::string>& env = {}) {
    // `env` takes the first operand without "=" as the program, so all variables must precede the
    // path. Other variables, XDG_DATA_HOME among them, are inherited from the test run unless
    // `env` sets them.
    std::vector<std::string> command = {"env", "-u", "VELTO_HOME", "HOME=" + home.string()};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(VELTO_CLI_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return run_process(command);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fingerprint `identity` prints, or the whole output when it printed none.
std::string fingerprint(const ProcessResult& result) {
    // The label must open the output; the 64 characters after it are taken, without the line end.
    // Falling back to the whole output makes a failed comparison show what was printed instead.
    const std::string label = "fingerprint: ";
    return result.out.starts_with(label) ? result.out.substr(label.size(), 64) : result.out;
}

struct PlaceCase {
    const char* label;
    // Options and environment; "@" stands for the test's home directory.
    std::vector<std::string> args;
    std::vector<std::string> env;
    // Where the identity must appear, relative to the home directory.
    std::string data_dir;
};

// Found by GoogleTest through the argument's namespace; failures then show the label instead of
// the raw bytes of the struct.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.label;
}

// The table is built before any test has its directory, so paths are filled in here. With the home
// /tmp/x, "XDG_DATA_HOME=@/data" becomes "XDG_DATA_HOME=/tmp/x/data". Only the first "@" is
// replaced; text without one passes unchanged.
std::string at_home(const std::string& text, const fs::path& home) {
    const auto at = text.find('@');
    return at == std::string::npos ? text
                                   : text.substr(0, at) + home.string() + text.substr(at + 1);
}

class VeltoCliDataDirTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(VeltoCliDataDirTest, IdentityIsMadeInTheChosenDirectoryAndNowhereElse) {
    const TempDir home;
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) {
        args.push_back(at_home(arg, home.path()));
    }
    args.push_back("identity");
    std::vector<std::string> env;
    for (const auto& variable : GetParam().env) {
        env.push_back(at_home(variable, home.path()));
    }

    const auto result = velto_cli(home.path(), args, env);

    ASSERT_EQ(result.exit_code, 0) << result.err;
    const fs::path data_dir = home.path() / GetParam().data_dir;
    EXPECT_TRUE(fs::exists(data_dir / "identity" / "cert.pem"));
    EXPECT_TRUE(fs::exists(data_dir / "identity" / "key.pem"));
    // Counts certificates anywhere under the home directory, so a second identity made in another
    // candidate place fails the test even when the expected one exists.
    std::size_t identities = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        identities += entry.path().filename() == "cert.pem" ? 1 : 0;
    }
    EXPECT_EQ(identities, 1u);
}

// The order of precedence is --data-dir, VELTO_HOME, an absolute XDG_DATA_HOME, then .local/share
// under the home directory; an empty XDG_DATA_HOME counts as none. Every case sets that variable,
// since velto_cli() would otherwise let the caller's own value through.
INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliDataDirTest,
    ::testing::Values(
        PlaceCase{"desktop_programs_directory", {}, {"XDG_DATA_HOME="}, ".local/share/velto"},
        PlaceCase{"xdg_data_home", {}, {"XDG_DATA_HOME=@/data"}, "data/velto"},
        PlaceCase{
            "relative_xdg_data_home_ignored", {}, {"XDG_DATA_HOME=data"}, ".local/share/velto"},
        PlaceCase{"velto_home", {}, {"VELTO_HOME=@/mine", "XDG_DATA_HOME=@/data"}, "mine"},
        PlaceCase{"data_dir_option_first",
                  {"--data-dir", "@/given"},
                  {"VELTO_HOME=@/mine", "XDG_DATA_HOME=@/data"},
                  "given"}),
    [](const auto& info) { return std::string(info.param.label); });

// Without a home directory there is nowhere sensible to keep the identity: the working
// directory would do only by accident.
TEST(VeltoCliNoHomeTest, EveryCommandStopsWithTheReasonAndWritesNothingHere) {
    for (const auto& args : {std::vector<std::string>{"identity"}, {"agent", "--pin", "123456"}}) {
        SCOPED_TRACE(args.front());
        const TempDir here;
        // velto_cli() cannot serve here because it always sets HOME. `-C` makes the empty
        // temporary directory the working directory, so anything written to a relative path shows
        // up in the is_empty check below.
        std::vector<std::string> command = {
            "env",        "-C", here.path().string(), "-u",          "HOME", "-u",
            "VELTO_HOME", "-u", "XDG_DATA_HOME",      VELTO_CLI_PATH};
        command.insert(command.end(), args.begin(), args.end());

        const auto result = run_process(command);

        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "velto-cli: no home directory (HOME is not set): give --data-dir "
                              "DIR or set VELTO_HOME\n");
        EXPECT_TRUE(fs::is_empty(here.path()));
    }
}

class VeltoCliLegacyIdentityTest : public ::testing::Test {
  protected:
    // Naming the old directory with --data-dir creates a real identity there without the default
    // lookup. A failed assertion here keeps the test body from running.
    void SetUp() override {
        const auto made = velto_cli(home_.path(), {"--data-dir", legacy_, "identity"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        legacy_fingerprint_ = fingerprint(made);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next process reads it.
        std::ofstream(legacy_ / "trust.json") << trust_;
    }

    // `identity` in the shared directory, ~/.local/share/velto.
    ProcessResult identity() { return velto_cli(home_.path(), {"identity"}, {"XDG_DATA_HOME="}); }

    // Must stay ahead of `legacy_` and `shared_`: members are initialised in declaration order,
    // and both paths are built from it.
    const TempDir home_;
    const fs::path legacy_ = home_.path() / ".velto";
    const fs::path shared_ = home_.path() / ".local/share/velto";
    const std::string trust_ = R"({"peers":{}})";
    std::string legacy_fingerprint_;
};

TEST_F(VeltoCliLegacyIdentityTest, IsCopiedOverKeepingTheKeyPrivateAndTheOldFilesInPlace) {
    // Read before the command runs, so the later comparisons show both that the copy is exact and
    // that the old key was neither moved nor rewritten.
    const std::string legacy_key = read_file(legacy_ / "identity/key.pem");

    const auto result = identity();

    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(fingerprint(result), legacy_fingerprint_);
    EXPECT_EQ(read_file(shared_ / "identity/key.pem"), legacy_key);
    EXPECT_EQ(read_file(shared_ / "trust.json"), trust_);
    // Compared for equality: a single extra bit for group or others fails. The key must be 0600
    // and its directory 0700.
    EXPECT_EQ(fs::status(shared_ / "identity/key.pem").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(shared_ / "identity").permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(legacy_ / "identity/key.pem"), legacy_key);
    EXPECT_EQ(read_file(legacy_ / "trust.json"), trust_);
}

TEST_F(VeltoCliLegacyIdentityTest, IsCopiedOnlyWhileTheSharedDirectoryHasNoIdentity) {
    // Gives the shared directory an identity of its own first, while the old one still lies in
    // .velto.
    const auto own = velto_cli(home_.path(), {"--data-dir", shared_, "identity"});
    ASSERT_EQ(own.exit_code, 0) << own.err;

    const auto result = identity();

    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(fingerprint(result), fingerprint(own));
    // Guards the setup as well: had the first command copied the old identity, the two
    // fingerprints would match and the check above would prove nothing.
    EXPECT_NE(fingerprint(result), legacy_fingerprint_);
    // The trust list is not brought over on its own: an existing identity rules out the whole
    // copy.
    EXPECT_FALSE(fs::exists(shared_ / "trust.json"));
}

// A fresh identity in the new place would quietly drop every pairing: stop instead.
TEST_F(VeltoCliLegacyIdentityTest, FailedCopyStopsTheCommandWithOne) {
    // Only the parent is created, so a regular file can take the shared directory's place.
    // Creating anything below it then fails whatever the user's rights, which permission bits
    // would not ensure for root.
    fs::create_directories(shared_.parent_path());
    std::ofstream(shared_) << "not a directory";

    const auto result = identity();

    EXPECT_EQ(result.exit_code, 1);
    // No fingerprint is printed, so the command did not go on with a new identity.
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err,
                HasSubstr("velto-cli: cannot create " + (shared_ / "identity").string()));
}

} // namespace
} // namespace velto
