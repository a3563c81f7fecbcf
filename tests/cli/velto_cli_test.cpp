// Runs the real velto-cli, which loads the real libvelto_core.so, against temporary data
// directories.
#include "support/discovery_agents.h"
#include "support/host_name.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace velto {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::NetNamespace;
using testing::ProcessResult;
using testing::run_process;
using testing::RunningAgent;
using testing::system_host_name;
using testing::TempDir;

// Each run has a home of its own: commands without --data-dir never touch the user's files.
ProcessResult velto_cli(std::vector<std::string> args) {
    const TempDir home;
    args.insert(args.begin(), VELTO_CLI_PATH);
    // The temporary home is a local that lives until run_process has returned the finished run.
    // Both variables are set, since an XDG_DATA_HOME inherited from the caller's shell could lead
    // the program out of that home.
    return run_process(args, {"HOME=" + home.path().string(), "XDG_DATA_HOME="});
}

// The first run has to create the identity and the second must find it again: the fingerprint cut
// from the text is built into the JSON expected next.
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
    // The label "fingerprint: " takes 13 characters, so the 64 hex digits start at index 13.
    const std::string fingerprint = text.out.substr(13, 64);

    const auto json = velto_cli({"identity", "--json", "--data-dir=" + dir.path().string()});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, R"({"fingerprint":")" + fingerprint + R"(","name":")" + host +
                            R"(","os":"linux"})" + "\n");
}

TEST(VeltoCliIdentityTest, BrokenCertificateFailsWithTheCoresMessage) {
    TempDir dir;
    ASSERT_EQ(velto_cli({"--data-dir", dir.path(), "identity"}).exit_code, 0);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(dir / "identity/cert.pem") << "-----END CERTIFICATE-----\n";
    const auto result = velto_cli({"--data-dir", dir.path(), "identity"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velto-cli: bad cert.pem\n");
}

struct UsageCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold just
    // letters, digits and underscores.
    const char* label;
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoCliUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Code 2 is kept for command lines that cannot be understood; failures of a valid command give 1
// in the other tests.
TEST_P(VeltoCliUsageTest, BadCommandLineExitsWithTwoAndSaysWhy) {
    const auto result = velto_cli(GetParam().args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
}

// 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number holds; cut down to 32
// bits it would be 0 and quietly become a valid zero wait. The word inf is tried because common
// number parsers accept it.
INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliUsageTest,
    ::testing::Values(
        UsageCase{"no_command", {}, "no command given"},
        UsageCase{"unknown_command", {"fly"}, "unknown command 'fly'"},
        UsageCase{"unknown_option", {"identity", "--verbose"}, "unexpected argument '--verbose'"},
        UsageCase{"extra_argument", {"identity", "now"}, "unexpected argument 'now'"},
        UsageCase{
            "data_dir_without_value", {"identity", "--data-dir"}, "--data-dir needs a directory"},
        UsageCase{"ms_without_value", {"discover", "--ms"}, "--ms needs a number"},
        UsageCase{"ms_not_a_number", {"discover", "--ms", "soon"}, "not 'soon'"},
        UsageCase{"ms_negative", {"discover", "--ms=-1"}, "not '-1'"},
        UsageCase{"ms_beyond_32_bits", {"discover", "--ms", "4294967296"}, "not '4294967296'"},
        UsageCase{"discover_extra_argument", {"discover", "now"}, "unexpected argument 'now'"},
        UsageCase{"trust_without_subcommand", {"trust"}, "trust needs list, rename or remove"},
        UsageCase{"trust_unknown_subcommand", {"trust", "add"}, "unknown subcommand 'add'"},
        UsageCase{"trust_list_extra_argument", {"trust", "list", "all"}, "unexpected argument"},
        UsageCase{"rename_without_name", {"trust", "rename", "ab"}, "a fingerprint and a new name"},
        UsageCase{"remove_without_fingerprint", {"trust", "remove"}, "takes one fingerprint"},
        UsageCase{"remove_two_fingerprints", {"trust", "remove", "a", "b"}, "one fingerprint"},
        UsageCase{"agent_unknown_option", {"agent", "--port", "1"}, "unexpected argument '--port'"},
        UsageCase{"agent_pin_without_value", {"agent", "--pin"}, "--pin needs a value"},
        UsageCase{
            "connect_without_address", {"connect", "--key", "a"}, "needs the agent's address"},
        UsageCase{"connect_two_addresses", {"connect", "a:1", "b:2"}, "unexpected argument 'b:2'"},
        UsageCase{
            "connect_name_without_value", {"connect", "a:1", "--name"}, "--name needs a value"},
        UsageCase{"move_without_dy", {"connect", "a:1", "--move", "3"}, "--move needs DX and DY"},
        UsageCase{"move_not_a_number", {"connect", "a:1", "--move", "3", "up"}, "not 'up'"},
        UsageCase{"move_not_finite", {"connect", "a:1", "--move", "inf", "0"}, "not 'inf'"},
        UsageCase{"scroll_without_dy", {"connect", "a:1", "--scroll"}, "--scroll needs DY"},
        UsageCase{"text_without_text", {"connect", "a:1", "--text"}, "--text needs a text"},
        UsageCase{"key_without_name", {"connect", "a:1", "--key"}, "--key needs a key name"},
        UsageCase{"unknown_button_is_an_argument",
                  {"connect", "a:1", "--click", "up"},
                  "unexpected argument 'up'"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VeltoCliHelpTest, ListsCommandsAndExitsWithZero) {
    const auto result = velto_cli({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, HasSubstr("identity [--json]"));
    EXPECT_THAT(result.out, HasSubstr("discover [--ms N] [--json]"));
    EXPECT_THAT(result.out, HasSubstr("trust rename FP NAME"));
    EXPECT_THAT(result.out, HasSubstr("agent [--name NAME] [--pin PIN] [--json]"));
    EXPECT_THAT(result.out,
                HasSubstr("connect ADDR [--name NAME] [--pin PIN] [--legacy-pairing] [EVENTS]"));
}

// Same length as a real fingerprint, 64 characters. The parentheses matter: with braces this would
// be a string of two characters, '@' and 'a'.
const std::string kitchen(64, 'a');
// Sorts after kitchen although it comes first in the trust file, so the expected lists show the
// order by fingerprint and not by position in the file.
const std::string pad(64, 'b');

// Two peers; the controller's name carries an escape sequence, a C1 control sequence introducer
// and a right-to-left override, none of which may reach a terminal.
const std::string trust_file =
    R"({"peers":{")" + pad + R"(":{"fingerprint":")" + pad +
    R"(","name":"pad\u001b[2J\u009b\u202e","role":"controller","added_at":0},")" + kitchen +
    R"(":{"fingerprint":")" + kitchen +
    R"(","name":"Кухня","role":"agent","last_addr":"10.0.0.5:45400","added_at":1765000000}}})";
// The controller's name as the core hands it out.
const std::string pad_name = "pad\x1b[2J\xC2\x9B\xE2\x80\xAE";

class VeltoCliTrustTest : public ::testing::Test {
  protected:
    void SetUp() override { std::ofstream(dir_ / "trust.json") << trust_file; }
    // Puts the data directory and the command before the subcommand: {"list"} is run as --data-dir
    // DIR trust list.
    ProcessResult trust(std::vector<std::string> args) {
        args.insert(args.begin(), {"--data-dir", dir_.path(), "trust"});
        return velto_cli(args);
    }
    // GoogleTest builds a new fixture object per test, so an edit in one cannot show up in
    // another.
    TempDir dir_;
};

TEST_F(VeltoCliTrustTest, ListShowsColumnsWithControlCharactersMaskedAndJsonAsTheCoreWroteIt) {
    const auto text = trust({"list"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // The role column is padded to the width of controller plus two spaces. 1765000000 seconds are
    // 20428 whole days and 20800 seconds, hence 05:46:40. Of the escape sequence just the escape
    // character is replaced; the printable [2J stays.
    EXPECT_EQ(text.out,
              kitchen + "  agent       2025-12-06 05:46:40 UTC  Кухня\n" + pad +
                  "  controller  1970-01-01 00:00:00 UTC  pad\\u{1b}[2J\\u{9b}\\u{202e}\n");

    const auto json = trust({"list", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, R"([{"fingerprint":")" + kitchen +
                            R"(","name":"Кухня","role":"agent","added_at":1765000000},)"
                            R"({"fingerprint":")" +
                            pad +
                            R"(","name":"pad\u001b[2J)"
                            "\xC2\x9B\xE2\x80\xAE"
                            R"(","role":"controller","added_at":0}])"
                            "\n");
}

struct EditCase {
    const char* label;
    std::vector<std::string> args;
    // Names listed afterwards, in fingerprint order.
    std::vector<std::string> names;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.label;
}

// VeltoCliTrustTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class VeltoCliTrustEditTest : public VeltoCliTrustTest,
                              public ::testing::WithParamInterface<EditCase> {};

TEST_P(VeltoCliTrustEditTest, SucceedsSilentlyAndTheListShowsTheOutcome) {
    const auto edit = trust(GetParam().args);
    EXPECT_EQ(edit.exit_code, 0) << edit.err;
    EXPECT_EQ(edit.out, "");
    EXPECT_EQ(edit.err, "");

    // The outcome is read by a second process, so it shows what the edit left on disk and not what
    // the first one held in memory.
    const auto listed = trust({"list", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> names;
    for (const auto& peer : nlohmann::json::parse(listed.out)) {
        names.push_back(peer.at("name"));
    }
    EXPECT_EQ(names, GetParam().names);
}

// A name that begins with a dash is taken as a name and not as an option. Fingerprints are matched
// with regard to case, so 64 capital A do not name the kitchen peer, and an edit of an unknown
// fingerprint still succeeds without changing the list.
INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliTrustEditTest,
    ::testing::Values(
        EditCase{"rename_known", {"rename", kitchen, "Гостиная"}, {"Гостиная", pad_name}},
        EditCase{"rename_to_dash_name", {"rename", pad, "-tablet-"}, {"Кухня", "-tablet-"}},
        EditCase{"rename_upper_case_variant_changes_nothing",
                 {"rename", std::string(64, 'A'), "x"},
                 {"Кухня", pad_name}},
        EditCase{"remove_known", {"remove", pad}, {"Кухня"}},
        EditCase{"remove_unknown_changes_nothing",
                 {"remove", std::string(64, 'c')},
                 {"Кухня", pad_name}}),
    [](const auto& info) { return std::string(info.param.label); });

// A missing trust file is an ordinary state with code 0, unlike a damaged one.
TEST(VeltoCliTrustEmptyTest, NoTrustFileSaysSoOrPrintsAnEmptyList) {
    TempDir dir;
    const auto text = velto_cli({"--data-dir", dir.path(), "trust", "list"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "no trusted devices\n");
    const auto json = velto_cli({"--data-dir", dir.path(), "trust", "list", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "[]\n");
}

TEST(VeltoCliTrustSaveTest, UnwritableDataDirectoryFailsWithOne) {
    TempDir dir;
    std::ofstream(dir / "occupied") << "not a directory";
    // A path below a regular file cannot be created even by root, whom permission bits would not
    // stop. The expected message also shows that a removal tries to save even when no such peer is
    // stored.
    const auto result =
        velto_cli({"--data-dir", dir / "occupied" / "velto", "trust", "remove", kitchen});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velto-cli: could not save the trust file\n");
}

// Every command leaves a damaged file as it is, for the user to inspect.
TEST(VeltoCliTrustSaveTest, DamagedTrustFileIsReportedAndKept) {
    TempDir dir;
    const std::string damaged = R"({"peers":{"ab":)";
    std::ofstream(dir / "trust.json") << damaged;
    const auto listed = velto_cli({"--data-dir", dir.path(), "trust", "list"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.err, "velto-cli: trust file is not valid JSON\n");
    // A removal rewrites the file, so it has to fail at reading; starting from an empty list
    // instead would overwrite what the user may still want to rescue.
    const auto removed = velto_cli({"--data-dir", dir.path(), "trust", "remove", kitchen});
    EXPECT_EQ(removed.exit_code, 1);
    std::ifstream in(dir / "trust.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

struct DiscoverCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const DiscoverCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoCliDiscoverTest : public ::testing::TestWithParam<DiscoverCase> {};

// Inside a namespace of its own the program can only reach loopback, where nobody answers.
TEST_P(VeltoCliDiscoverTest, ZeroWaitFindsNothingAndExitsWithZero) {
    std::string error;
    const auto ns = NetNamespace::create(error);
    if (!ns) {
        GTEST_SKIP() << "network namespaces unavailable (run the tests through "
                        "scripts/sandbox.sh): "
                     << error;
    }
    // The program inherits the namespace of the thread that starts it, so it must be started from
    // within spawn; get waits for the result.
    const auto result = ns->spawn([args = GetParam().args] { return velto_cli(args); }).get();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliDiscoverTest,
    ::testing::Values(DiscoverCase{"readable", {"discover", "--ms", "0"}, "nothing found\n"},
                      DiscoverCase{"json", {"discover", "--ms=0", "--json"}, "[]\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// The agent's name comes from the network: control characters in it must not reach a
// terminal.
TEST(VeltoCliDiscoverAgentTest, ListsNameOsAndAddressOfTheAgentOnThisHost) {
    std::string error;
    const auto ns = NetNamespace::create(error);
    if (!ns) {
        GTEST_SKIP() << "network namespaces unavailable (run the tests through "
                        "scripts/sandbox.sh): "
                     << error;
    }
    // The bytes after studio form a terminal sequence that sets the window title to x, ended by
    // the bell character, followed by a right-to-left override in UTF-8.
    RunningAgent agent(*ns, testing::test_agent("studio\x1b]0;x\x07\xE2\x80\xAE"), discovery_port);
    ASSERT_TRUE(agent.listening());

    const auto result = ns->spawn([] { return velto_cli({"discover", "--ms", "500"}); }).get();

    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "studio\\u{1b}]0;x\\u{7}\\u{202e}  linux  127.0.0.1:45400\n");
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

    // The variable is set to nothing so that an inherited path cannot supply the library. Code 1
    // with the program's own message means it was already running when it looked for the library;
    // one linked in the usual way would be missed by the loader before main.
    const auto missing = run_process(args, {"LD_LIBRARY_PATH="});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, HasSubstr("velto-cli: cannot load libvelto_core.so"));
}

} // namespace
} // namespace velto
