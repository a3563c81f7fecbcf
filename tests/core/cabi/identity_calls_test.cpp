// Drives libvelto_core.so through its C header only, as a program that loads it would.
#include "support/host_name.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace velto {
namespace {

using testing::system_host_name;
using testing::TempDir;

// Calls velto_identity and hands the result text back at once.
std::string identity_of(const char* name) {
    // The library owns how the text was allocated, so it goes back through velto_free and only the
    // copy leaves here. The null check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value; after a null the copy is empty.
    char* text = velto_identity(name);
    EXPECT_NE(text, nullptr);
    std::string copy = text == nullptr ? "" : text;
    velto_free(text);
    return copy;
}

// A result without the member, such as an error object, gives "". Text that is not JSON makes
// parse throw, which fails the calling test.
std::string fingerprint_in(const std::string& result) {
    return nlohmann::json::parse(result).value("fingerprint", "");
}

TEST(VeltoIdentityTest, FreshDirectoryGetsFilesAndLaterCallsTheSameFingerprint) {
    TempDir dir;
    velto_set_data_dir(dir.path().c_str());
    const std::string first = identity_of("Кухня");
    const std::string fingerprint = fingerprint_in(first);
    // Fatal, because the expected text below is built from this fingerprint: an error result, with
    // its empty one, stops here and is printed.
    ASSERT_EQ(fingerprint.size(), 64u) << first;
    // Comparing the raw text also pins the member order and the Cyrillic name as plain UTF-8;
    // comparing parsed objects would hide both.
    EXPECT_EQ(first, R"({"fingerprint":")" + fingerprint + R"(","name":"Кухня","os":"linux"})");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "identity/cert.pem"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "identity/key.pem"));
    EXPECT_EQ(fingerprint_in(identity_of("Кухня")), fingerprint);
}

TEST(VeltoIdentityTest, BrokenCertificateGivesOnlyTheErrorMember) {
    TempDir dir;
    velto_set_data_dir(dir.path().c_str());
    // Called only for its side effect: it creates the identity directory and the certificate that
    // the next line overwrites.
    identity_of(nullptr);
    // The stream is a temporary, so the file is truncated, written and closed by the end of this
    // statement, before the library reads it.
    std::ofstream(dir / "identity/cert.pem") << "no certificate here\n";
    EXPECT_EQ(identity_of(nullptr), R"({"code":"identity","error":"bad cert.pem"})");
}

TEST(VeltoSetDataDirTest, EmptyOrNullPathKeepsThePreviousDirectory) {
    TempDir first;
    TempDir second;
    velto_set_data_dir(first.path().c_str());
    velto_set_data_dir("");
    velto_set_data_dir(nullptr);
    const std::string in_first = fingerprint_in(identity_of(nullptr));
    EXPECT_TRUE(std::filesystem::exists(first / "identity/cert.pem"));

    velto_set_data_dir(second.path().c_str());
    // The first identity must not be carried over in memory: after the switch the next call has to
    // make one in the new directory. Two failed calls would both give "" and so fail here too.
    EXPECT_NE(fingerprint_in(identity_of(nullptr)), in_first);
    EXPECT_TRUE(std::filesystem::exists(second / "identity/cert.pem"));
}

// In a child process: makes every call that needs the data directory with none to be had, from
// `here`; exits 0 when each failed with the reason and nothing was written.
[[noreturn]] void call_without_data_dir(const std::filesystem::path& here) {
    ::unsetenv("HOME");
    ::unsetenv("VELTO_HOME");
    // Moves into the empty directory so that a fallback to a relative path would leave its files
    // where the last check looks. Exit code 2 tells a failed setup from a failed check, which is
    // 1.
    if (::chdir(here.c_str()) != 0) {
        std::exit(2);
    }
    const std::string why = "no data directory: HOME is not set (set HOME or VELTO_HOME)";
    const auto text_of = [](char* text) {
        std::string copy = text == nullptr ? "" : text;
        velto_free(text);
        return copy;
    };
    const std::string results[] = {
        text_of(velto_identity(nullptr)),
        text_of(velto_trust_list()),
        text_of(velto_connect("127.0.0.1:45400", "pad", "")),
        text_of(velto_serve_start("pc", "123456")),
    };
    // These two return a number and no text, so -1 is all that can be checked for them.
    bool ok = velto_trust_remove("ab") == -1 && velto_trust_rename("ab", "x") == -1;
    for (const std::string& result : results) {
        // Parsing without exceptions turns malformed or empty text into a discarded value, which
        // is not an object. It is then printed as unexpected instead of ending the child with an
        // exception.
        const auto json = nlohmann::json::parse(result, nullptr, false);
        const bool reported = json.is_object() && json.value("error", "") == why;
        if (!reported) {
            std::fprintf(stderr, "unexpected: %s\n", result.c_str());
        }
        ok = ok && reported;
    }
    std::exit(ok && std::filesystem::is_empty(here) ? 0 : 1);
}

TEST(VeltoSetDataDirTest, WithoutAnyDataDirectoryEveryCallThatNeedsOneFailsAndWritesNothing) {
    // In a fresh process: no earlier test may have set a directory there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again and runs this test body up to the death
    // statement, so the child works in a directory it made itself.
    TempDir here;
    EXPECT_EXIT(call_without_data_dir(here.path()), ::testing::ExitedWithCode(0), "");
}

// The argument stays a raw pointer so that a row can pass null, which the library must tolerate.
struct NameCase {
    const char* label;
    const char* argument;
    // Nothing: the host name.
    std::optional<std::string> expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoIdentityNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VeltoIdentityNameTest, ReportsGivenNameElseHostName) {
    TempDir dir;
    velto_set_data_dir(dir.path().c_str());
    // A row that got an error object fails at the lookup of "name" below, since at() throws for a
    // missing member.
    const auto result = nlohmann::json::parse(identity_of(GetParam().argument));
    EXPECT_EQ(result.at("name"), GetParam().expected.value_or(system_host_name()));
}

// In the last row the byte FF can never occur in UTF-8. It alone is replaced by the three bytes EF
// BF BD (U+FFFD), so five bytes become seven and the text around it stays.
INSTANTIATE_TEST_SUITE_P(Table,
                         VeltoIdentityNameTest,
                         ::testing::Values(NameCase{"null_is_host_name", nullptr, std::nullopt},
                                           NameCase{"empty_is_host_name", "", std::nullopt},
                                           NameCase{"given_name_kept", "Офис \"2\"\\",
                                                    "Офис \"2\"\\"},
                                           NameCase{"invalid_utf8_becomes_replacement_character",
                                                    "pc\xff-1", "pc\xEF\xBF\xBD-1"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(VeltoFreeTest, NullPointerIsIgnored) {
    velto_free(nullptr);
}

TEST(VeltoCoreExportsTest, ExactlyTheImplementedCallsLeaveTheLibrary) {
    // With undefined symbols left out, nm prints three columns for each symbol: address, type and
    // name. The loop below relies on that, as an undefined symbol has no address and would shift
    // the reading.
    const auto listed =
        testing::run_process({"nm", "-D", "--defined-only", VELTO_CORE_LIBRARY_PATH});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::set<std::string> symbols;
    std::istringstream lines(listed.out);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        symbols.insert(name);
    }
    // Set equality works both ways: a call missing from the library fails, and so does an internal
    // symbol that becomes visible. A new exported call must be added here.
    EXPECT_EQ(
        symbols,
        (std::set<std::string>{
            "velto_connect", "velto_connect_legacy", "velto_disconnect", "velto_discover",
            "velto_free", "velto_identity", "velto_input", "velto_ping", "velto_serve_disconnect",
            "velto_serve_start", "velto_serve_status", "velto_serve_stop", "velto_session_state",
            "velto_set_data_dir", "velto_trust_list", "velto_trust_remove", "velto_trust_rename"}));
}

} // namespace
} // namespace velto
