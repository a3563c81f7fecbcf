/*
 * Checks load_or_create, which loads the identity kept as cert.pem and key.pem in a directory, or
 * creates it when there is none. Most tests create an identity in a temporary directory, change
 * something and call again, then compare the fingerprint or the exact error text. Three tables
 * supply the changes: rewritten file contents, directories or files standing in the wrong place,
 * and a read-only or full file system set up by run_confined. The PEM helpers build the altered
 * files, so their format and that of the loader must agree.
 */
#include "common/file_io.h"
#include "identity/fingerprint.h"
#include "identity/identity.h"
#include "identity/pem.h"
#include "support/confined_dir.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velto {
namespace {

using testing::TempDir;

const char* const subject = "velto-controller";

mode_t permissions_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

// A SHA-256 digest is 32 bytes, so 64 hex digits; uppercase digits are not accepted.
bool is_fingerprint(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(LoadOrCreateTest, FirstCallCreatesPrivateKeyAndLaterCallsLoadTheSameIdentity) {
    TempDir dir;
    const auto identity_dir = dir / "identity";
    const auto created = load_or_create(subject, identity_dir);
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_TRUE(is_fingerprint(created.value().fingerprint));
    EXPECT_EQ(created.value().fingerprint, fingerprint_of(created.value().cert_der));
    EXPECT_EQ(permissions_of(identity_dir / "key.pem"), 0600u);
    // Decoding the file must give the same bytes as the returned identity, so what is stored and
    // what is used cannot differ.
    EXPECT_EQ(pem_to_der(read_file(identity_dir / "cert.pem").value(), "CERTIFICATE"),
              created.value().cert_der);

    // The subject name only matters when the files are made.
    const auto loaded = load_or_create("velto-agent", identity_dir);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded.value().fingerprint, created.value().fingerprint);
    EXPECT_EQ(loaded.value().cert_der, created.value().cert_der);
    EXPECT_EQ(loaded.value().key_der, created.value().key_der);
}

// Only the key's container is checked on load: an empty certificate block loads, named by
// the digest of no bytes, and the TLS layer refuses it when it is used.
TEST(LoadOrCreateTest, EmptyCertificateBlockLoadsWithTheDigestOfNoBytes) {
    TempDir dir;
    const auto identity_dir = dir / "identity";
    ASSERT_TRUE(load_or_create(subject, identity_dir).ok());
    // Only the certificate is replaced. key.pem stays valid, so the call takes the loading path.
    ASSERT_TRUE(write_file(identity_dir / "cert.pem", der_to_pem("", "CERTIFICATE")).ok());
    const auto loaded = load_or_create(subject, identity_dir);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded.value().fingerprint,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(loaded.value().cert_der.empty());
}

TEST(LoadOrCreateTest, MissingKeyReplacesBothFilesWithANewIdentity) {
    TempDir dir;
    const auto identity_dir = dir / "identity";
    const auto first = load_or_create(subject, identity_dir);
    ASSERT_TRUE(first.ok());
    // cert.pem stays behind on purpose. The old certificate must not be kept beside a new key, and
    // the changed fingerprint shows that it was replaced too.
    std::filesystem::remove(identity_dir / "key.pem");

    const auto second = load_or_create(subject, identity_dir);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_NE(second.value().fingerprint, first.value().fingerprint);
    // A third call must load the new pair, not create yet another one.
    EXPECT_EQ(load_or_create(subject, identity_dir).value().fingerprint,
              second.value().fingerprint);
}

// A key in the SEC1 container, made by an independent tool, relabelled the way a user might.
std::string sec1_key_pem() {
    const auto made = testing::run_process(
        {"certtool", "--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1"});
    const auto der = pem_to_der(made.out, "EC PRIVATE KEY");
    // ASSERT macros cannot be used in a function that returns a value. A failure is recorded here
    // and the function goes on with an empty block.
    EXPECT_TRUE(der.has_value()) << made.err;
    return der_to_pem(der.value_or(""), "PRIVATE KEY");
}

struct FileCase {
    const char* label;
    // The file that is rewritten after the identity was created.
    const char* file;
    // The new content, made from the old one.
    std::string (*rewrite)(const std::string& old);
    // Empty: the identity still loads with the same fingerprint.
    std::string expected_error;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.label;
}

// Turns each line break into a carriage return and line feed and puts plain text before and after
// the block, which a loader must skip.
std::string crlf_with_text_around(const std::string& old) {
    std::string crlf = "Certificate: made by velto\r\n";
    for (const char c : old) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf + "trailing notes";
}

// Joins the base64 lines and leaves the BEGIN and END lines alone. The text must end in a line
// break: the backward search starts just before it and so finds the break ahead of the END line.
// For lines B, ab, cd, E, the first break is at 1 and the last one found at 7, the 6 characters
// between become "abcd", and the result has lines B, abcd, E.
std::string body_on_one_line(const std::string& old) {
    const size_t first_break = old.find('\n');
    const size_t last_break = old.rfind('\n', old.size() - 2);
    std::string body = old.substr(first_break + 1, last_break - first_break);
    std::erase(body, '\n');
    return old.substr(0, first_break + 1) + body + old.substr(last_break);
}

// Both marker lines are still present but in the wrong order, so a search for each of them on its
// own would succeed.
std::string end_line_first(const std::string& old) {
    const size_t end_line = old.find("-----END");
    return old.substr(end_line) + old.substr(0, end_line);
}

// The offset of 5 from the first line break skips the break and four body characters: ABCDEFGH
// becomes ABCD=EFGH, with padding where more data follows.
std::string equals_in_middle(const std::string& old) {
    std::string text = old;
    text.insert(old.find('\n') + 5, "=");
    return text;
}

// Overwrites the fifth body character, so ABCDEFGH becomes ABCD*FGH. The length stays the same and
// only the alphabet is violated.
std::string character_outside_alphabet(const std::string& old) {
    std::string text = old;
    text[old.find('\n') + 5] = '*';
    return text;
}

class LoadOrCreateFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(LoadOrCreateFileTest, RewrittenFileLoadsOrFailsAndIsLeftAsItIs) {
    const auto& c = GetParam();
    TempDir dir;
    const auto identity_dir = dir / "identity";
    const auto created = load_or_create(subject, identity_dir);
    ASSERT_TRUE(created.ok());
    const auto path = identity_dir / c.file;
    // Starts from the file just created, so a row can make one precise change to valid content.
    const std::string rewritten = c.rewrite(read_file(path).value());
    ASSERT_TRUE(write_file(path, rewritten).ok());

    const auto loaded = load_or_create(subject, identity_dir);
    if (c.expected_error.empty()) {
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        // The fingerprint comes from the certificate, so this also holds for the row that swaps in
        // an unrelated SEC1 key: its container is accepted and the certificate is unchanged.
        EXPECT_EQ(loaded.value().fingerprint, created.value().fingerprint);
    } else {
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message, c.expected_error);
    }
    // Neither a successful nor a failed load may rewrite the file. A damaged file is reported, not
    // replaced with a new identity as a missing key is.
    EXPECT_EQ(read_file(path).value(), rewritten);
}

// The messages tell the stages apart: text that is not UTF-8, then a missing or malformed PEM
// block ("bad cert.pem", "bad key.pem"), then key bytes of no known format. The byte 0xff never
// occurs in UTF-8, and a 0xc3 at the very end lacks the byte that must follow it.
INSTANTIATE_TEST_SUITE_P(
    Table,
    LoadOrCreateFileTest,
    ::testing::Values(
        FileCase{"cert_crlf_with_text_around_loads", "cert.pem", crlf_with_text_around, ""},
        FileCase{"cert_body_on_one_line_loads", "cert.pem", body_on_one_line, ""},
        FileCase{"key_in_sec1_container_loads", "key.pem",
                 [](const std::string&) { return sec1_key_pem(); }, ""},
        FileCase{"cert_without_block", "cert.pem",
                 [](const std::string&) { return std::string("not a certificate\n"); },
                 "bad cert.pem"},
        FileCase{"cert_end_line_before_begin_line", "cert.pem", end_line_first, "bad cert.pem"},
        FileCase{"cert_equals_in_middle", "cert.pem", equals_in_middle, "bad cert.pem"},
        FileCase{"key_character_outside_alphabet", "key.pem", character_outside_alphabet,
                 "bad key.pem"},
        FileCase{"key_block_under_other_label", "key.pem",
                 [](const std::string& old) {
                     // The key bytes stay the same and only the label changes, so the label alone
                     // must cause the refusal.
                     return der_to_pem(pem_to_der(old, "PRIVATE KEY").value_or(""),
                                       "RSA PRIVATE KEY");
                 },
                 "bad key.pem"},
        FileCase{"key_bytes_not_a_key", "key.pem",
                 [](const std::string&) {
                     // The PEM block is well formed here, so the error must come from looking at
                     // the bytes inside it.
                     return der_to_pem(std::string("\x30\x03\x02\x01\x07", 5), "PRIVATE KEY");
                 },
                 "unknown or invalid key format"},
        FileCase{"cert_not_utf8", "cert.pem", [](const std::string& old) { return "\xff" + old; },
                 "stream did not contain valid UTF-8"},
        FileCase{"key_not_utf8", "key.pem", [](const std::string& old) { return old + "\xc3"; },
                 "stream did not contain valid UTF-8"},
        FileCase{"cert_empty_file", "cert.pem", [](const std::string&) { return std::string(); },
                 "bad cert.pem"},
        FileCase{"key_empty_file", "key.pem", [](const std::string&) { return std::string(); },
                 "bad key.pem"},
        FileCase{"key_cut_before_end_line", "key.pem",
                 [](const std::string& old) { return old.substr(0, old.find("-----END")); },
                 "bad key.pem"},
        FileCase{"key_block_with_empty_body", "key.pem",
                 [](const std::string&) { return der_to_pem("", "PRIVATE KEY"); },
                 "unknown or invalid key format"},
        FileCase{"key_der_cut_short", "key.pem",
                 [](const std::string& old) {
                     // Keeps the first four bytes of a real key, in a valid PEM block.
                     const std::string der = pem_to_der(old, "PRIVATE KEY").value_or("");
                     return der_to_pem(der.substr(0, 4), "PRIVATE KEY");
                 },
                 "unknown or invalid key format"}),
    [](const auto& info) { return std::string(info.param.label); });

struct FileSystemCase {
    const char* label;
    // Prepares the data directory; the identity lives in its subdirectory "identity".
    void (*prepare)(const std::filesystem::path& data_dir);
    std::string expected_error;
};

void PrintTo(const FileSystemCase& c, std::ostream* os) {
    *os << c.label;
}

class LoadOrCreateFileSystemTest : public ::testing::TestWithParam<FileSystemCase> {};

TEST_P(LoadOrCreateFileSystemTest, ReportsTheOperatingSystemError) {
    TempDir dir;
    // Runs before the first load_or_create, so the call meets the obstacle with no identity
    // created earlier.
    GetParam().prepare(dir.path());
    const auto result = load_or_create(subject, dir / "identity");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().expected_error);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LoadOrCreateFileSystemTest,
    ::testing::Values(
        FileSystemCase{"identity_directory_is_a_file",
                       [](const std::filesystem::path& data_dir) {
                           // An ASSERT in this lambda leaves only the lambda; the test body still
                           // runs on and records its own result.
                           ASSERT_TRUE(write_file(data_dir / "identity", "x").ok());
                       },
                       "Not a directory (os error 20)"},
        FileSystemCase{"cert_is_a_directory",
                       [](const std::filesystem::path& data_dir) {
                           // The key file holds no PEM block either, so the expected text also
                           // fixes the order: the trouble with cert.pem is reported first.
                           std::filesystem::create_directories(data_dir / "identity/cert.pem");
                           ASSERT_TRUE(write_file(data_dir / "identity/key.pem", "x").ok());
                       },
                       "Is a directory (os error 21)"},
        FileSystemCase{"key_is_a_directory_and_cert_missing",
                       [](const std::filesystem::path& data_dir) {
                           // With cert.pem missing too, a directory in the key's place must still
                           // end in an error and not in a new identity.
                           std::filesystem::create_directories(data_dir / "identity/key.pem");
                       },
                       "Is a directory (os error 21)"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ConfinedCase {
    const char* label;
    testing::Confinement how;
    // Whether the identity files exist before the directory is confined.
    bool existing;
    // Empty: the existing identity loads unchanged.
    std::string expected_error;
};

void PrintTo(const ConfinedCase& c, std::ostream* os) {
    *os << c.label;
}

class LoadOrCreateConfinedTest : public ::testing::TestWithParam<ConfinedCase> {};

TEST_P(LoadOrCreateConfinedTest, ExistingIdentityLoadsAndCreatingReportsTheOsError) {
    const auto& c = GetParam();
    TempDir dir;
    std::string fingerprint;
    if (c.existing) {
        // Must happen before the confinement, because inside it nothing could be created.
        fingerprint = load_or_create(subject, dir / "identity").value().fingerprint;
    }
    // The callback returns one string, either the fingerprint or the error message, and it comes
    // back as outcome.text.
    const auto outcome = testing::run_confined(dir.path(), c.how, [&dir] {
        const auto result = load_or_create(subject, dir / "identity");
        return result.ok() ? result.value().fingerprint : result.error().message;
    });
    // Where the confinement cannot be set up the test is skipped, since a result without it would
    // prove nothing.
    if (!outcome.available) {
        GTEST_SKIP() << "no private mount namespace: " << outcome.text;
    }
    // A row that expects no error must have existing set to true, as otherwise there is no
    // fingerprint to compare with.
    EXPECT_EQ(outcome.text, c.expected_error.empty() ? fingerprint : c.expected_error);
}

// Each kind of confinement appears twice: an existing identity only needs reading and loads, while
// a fresh one needs writing and fails with the system's error.
INSTANTIATE_TEST_SUITE_P(
    Table,
    LoadOrCreateConfinedTest,
    ::testing::Values(ConfinedCase{"read_only_existing_loads", testing::Confinement::read_only,
                                   true, ""},
                      ConfinedCase{"read_only_fresh_fails", testing::Confinement::read_only, false,
                                   "Read-only file system (os error 30)"},
                      ConfinedCase{"full_existing_loads", testing::Confinement::full, true, ""},
                      ConfinedCase{"full_fresh_fails", testing::Confinement::full, false,
                                   "No space left on device (os error 28)"}),
    [](const auto& info) { return std::string(info.param.label); });

// A create cut short by a full disk leaves no key, so the next call creates both files afresh
// instead of loading a damaged pair.
TEST(LoadOrCreateTest, CallAfterAFullDiskWasFreedCreatesAWorkingIdentity) {
    TempDir dir;
    const auto outcome = testing::run_confined(dir.path(), testing::Confinement::full, [&dir] {
        const auto identity_dir = dir / "identity";
        const auto failed = load_or_create(subject, identity_dir);
        // The findings are gathered in one string, because the callback must return text and the
        // assertions stand outside it.
        std::string report = failed.ok() ? "created" : failed.error().message;
        // Checked right after the failure, before the next call can create a key.
        report += std::filesystem::exists(identity_dir / "key.pem") ? " key" : " no-key";
        // Removing the filler frees space while still inside the confinement, so the retry meets
        // whatever the failed call left behind.
        std::filesystem::remove(dir / ".filler");
        const auto created = load_or_create(subject, identity_dir);
        // Loading once more shows that the retry's files are complete on disk and give the same
        // certificate and key.
        const auto loaded = load_or_create(subject, identity_dir);
        report += created.ok() && loaded.ok() &&
                          created.value().fingerprint == loaded.value().fingerprint &&
                          created.value().key_der == loaded.value().key_der
                      ? " then created"
                      : " then broken";
        return report;
    });
    if (!outcome.available) {
        GTEST_SKIP() << "no private mount namespace: " << outcome.text;
    }
    EXPECT_EQ(outcome.text, "No space left on device (os error 28) no-key then created");
}

} // namespace
} // namespace velto
