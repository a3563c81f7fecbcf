/*
 * Pins down the trust file: which JSON text TrustStore::parse accepts, the exact bytes serialise
 * writes, and how load and save behave against the file system. Tables of labelled cases drive the
 * larger groups, and store_of builds the store that a case expects. The later tests make the file,
 * its directory or the space for writing unusable, then check the reported error and that a file
 * already there keeps its bytes.
 */
#include "common/file_io.h"
#include "support/confined_dir.h"
#include "support/temp_dir.h"
#include "trust/trust_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace velto {
namespace {

using testing::TempDir;

PeerRecord record(std::string fingerprint,
                  std::string name,
                  std::optional<std::string> last_addr = std::nullopt,
                  std::uint64_t added_at = 0) {
    return PeerRecord{fingerprint, std::move(name), "agent", std::move(last_addr), added_at};
}

// Keys each record by its own fingerprint, as the parsed stores are expected to be. emplace keeps
// the first of two records with the same fingerprint, so a duplicate in the list would vanish
// without a word.
TrustStore store_of(std::initializer_list<PeerRecord> records) {
    TrustStore store;
    for (const PeerRecord& r : records) {
        store.peers.emplace(r.fingerprint, r);
    }
    return store;
}

std::string file_text(const TempDir& dir) {
    // Twice the limit leaves room for the larger_than_the_limit case, whose file is one byte over
    // trust_file_limit and still has to be read to compare it before and after.
    return read_file(dir / trust_file_name, 2 * trust_file_limit).value();
}

// ---- reading the file format ---------------------------------------------------------------

struct ParseCase {
    const char* label;
    std::string text;
    // Empty when the text is malformed (and so loads as an empty store).
    std::optional<TrustStore> expected;
};

// GoogleTest finds this by argument type and calls it to print the parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.label;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheStoreOrRefusesTheWholeFile) {
    const Result<TrustStore> store = TrustStore::parse(GetParam().text);
    if (!GetParam().expected) {
        EXPECT_FALSE(store.ok());
        return;
    }
    ASSERT_TRUE(store.ok()) << store.error().message;
    EXPECT_EQ(store.value(), *GetParam().expected);
}

// The two largest added_at values sit on either side of the 64-bit limit: 18446744073709551615 is
// 2^64 - 1 and is kept exactly, one more is refused and not rounded. The case of 100000 nested
// brackets needs a parser that gets past unknown members without recursing for each level, or the
// stack could run out. One bad record refuses the whole file, and so does text after the first
// document, even behind a NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ParseTest,
    ::testing::Values(
        ParseCase{"empty_peers_with_extra_member", R"({"peers":{},"version":3})", TrustStore{}},
        ParseCase{"full_record_any_member_order",
                  R"({"peers":{"ab":{"added_at":7,"last_addr":"10.0.0.2:45400","role":"agent",)"
                  R"("name":"Офис","fingerprint":"ab","note":[1]}}})",
                  store_of({record("ab", "Офис", "10.0.0.2:45400", 7)})},
        ParseCase{"last_addr_null_and_added_at_missing",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"agent",)"
                  R"("last_addr":null}}})",
                  store_of({record("ab", "n")})},
        ParseCase{"last_addr_missing",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"agent","added_at":)"
                  R"(18446744073709551615}}})",
                  store_of({record("ab", "n", std::nullopt, 18446744073709551615u)})},
        ParseCase{"keys_differing_in_case_are_different",
                  R"({"peers":{"AB":{"fingerprint":"AB","name":"1","role":"agent"},)"
                  R"("ab":{"fingerprint":"ab","name":"2","role":"agent"}}})",
                  store_of({record("AB", "1"), record("ab", "2")})},
        ParseCase{"truncated", R"({"peers":{"ab":{"fingerprint":"ab")", std::nullopt},
        ParseCase{"not_json", "peers", std::nullopt},
        ParseCase{"empty_file", "", std::nullopt},
        ParseCase{"top_level_array", "[]", std::nullopt},
        ParseCase{"peers_missing", R"({"trusted":{}})", std::nullopt},
        ParseCase{"peers_not_object", R"({"peers":[]})", std::nullopt},
        ParseCase{"record_not_object", R"({"peers":{"ab":"x"}})", std::nullopt},
        ParseCase{"name_missing", R"({"peers":{"ab":{"fingerprint":"ab","role":"agent"}}})",
                  std::nullopt},
        ParseCase{"fingerprint_not_text",
                  R"({"peers":{"ab":{"fingerprint":1,"name":"n","role":"agent"}}})", std::nullopt},
        ParseCase{"role_null", R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":null}}})",
                  std::nullopt},
        ParseCase{"last_addr_number",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"a","last_addr":5}}})",
                  std::nullopt},
        ParseCase{"added_at_negative",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"a","added_at":-1}}})",
                  std::nullopt},
        ParseCase{"added_at_fractional",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"a","added_at":1.5}}})",
                  std::nullopt},
        ParseCase{"deeply_nested_unknown_member_ignored",
                  R"({"peers":{},"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                  TrustStore{}},
        ParseCase{"peers_null", R"({"peers":null})", std::nullopt},
        ParseCase{"second_document_after_the_first", R"({"peers":{}}{"peers":{}})", std::nullopt},
        ParseCase{"nul_then_more_text", std::string(R"({"peers":{}})") + '\0' + "x", std::nullopt},
        ParseCase{"added_at_beyond_64_bits",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"a",)"
                  R"("added_at":18446744073709551616}}})",
                  std::nullopt},
        ParseCase{"added_at_text",
                  R"({"peers":{"ab":{"fingerprint":"ab","name":"n","role":"a","added_at":"1"}}})",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- writing the file format ---------------------------------------------------------------

TEST(Serialise, EmptyStoreKeepsPeersOnOneLine) {
    EXPECT_EQ(serialise(TrustStore{}), "{\n  \"peers\": {}\n}");
}

// Keys sort by their bytes: "AB" starts with 0x41, "ab" with 0x61 and "é" with 0xC3 in UTF-8. The
// store is filled in another order to show that the order comes from the keys.
TEST(Serialise, WritesTheExactLayoutWithKeysInByteOrder) {
    const TrustStore store = store_of({
        record("ab", "Рабочий \"ПК\"\n", "[::1]:45400", 1718000000),
        PeerRecord{"AB", "😀", "controller", std::nullopt, 0},
        record("é", "x"),
    });
    EXPECT_EQ(serialise(store), R"({
  "peers": {
    "AB": {
      "fingerprint": "AB",
      "name": "😀",
      "role": "controller",
      "last_addr": null,
      "added_at": 0
    },
    "ab": {
      "fingerprint": "ab",
      "name": "Рабочий \"ПК\"\n",
      "role": "agent",
      "last_addr": "[::1]:45400",
      "added_at": 1718000000
    },
    "é": {
      "fingerprint": "é",
      "name": "x",
      "role": "agent",
      "last_addr": null,
      "added_at": 0
    }
  }
})");
}

TEST(Serialise, WhatIsWrittenReadsBackUnchanged) {
    const TrustStore store = store_of({record("ab", "n\t\x01", "1.2.3.4:5", 42), record("c", "")});
    EXPECT_EQ(TrustStore::parse(serialise(store)).value(), store);
}

// ---- the file in the data directory ----------------------------------------------------------

TEST(TrustFile, MissingFileLoadsEmptyAndSavingCreatesDirectoriesAndEmptyPeers) {
    TempDir temp;
    // Neither a nor a/b exists yet: load takes that as an empty store without an error, and save
    // has to create both levels.
    const auto dir = temp / "a/b";
    const TrustStore store = TrustStore::load(dir).value();
    EXPECT_TRUE(store.peers.empty());
    EXPECT_FALSE(store.is_trusted("ab"));
    ASSERT_TRUE(store.save(dir).ok());
    EXPECT_EQ(read_file(dir / trust_file_name).value(), "{\n  \"peers\": {}\n}");
}

// What a file becomes after one change through the store's operations.
struct RewriteCase {
    const char* label;
    std::string before;
    std::function<Result<void>(TrustStore&, const std::filesystem::path&)> change;
    TrustStore after;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.label;
}

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, SavesTheWholeStoreInTheFileLayout) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / trust_file_name, GetParam().before).ok());
    TrustStore store = TrustStore::load(dir.path()).value();
    ASSERT_TRUE(GetParam().change(store, dir.path()).ok());
    EXPECT_EQ(store, GetParam().after);
    EXPECT_EQ(file_text(dir), serialise(GetParam().after));
}

// Carries an unknown member both in the record and at the top level, so a rewrite that kept either
// would differ from the expected bytes.
const std::string one_peer_with_extras =
    R"({"peers":{"ab":{"fingerprint":"ab","name":"old","role":"agent","last_addr":"1.1.1.1:1",)"
    R"("added_at":5,"extra":true}},"extra":{}})";

// Looking up "AB" misses the record "ab", since upper and lower case are different keys. The
// operation still succeeds and still rewrites the file, which shows in the extra members being
// gone although the record is unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table,
    RewriteTest,
    ::testing::Values(
        RewriteCase{"extra_members_dropped", R"({"peers":{},"version":1})",
                    [](TrustStore& s, const std::filesystem::path& d) { return s.save(d); },
                    TrustStore{}},
        RewriteCase{"add_replaces_the_whole_record", one_peer_with_extras,
                    [](TrustStore& s, const std::filesystem::path& d) {
                        return s.add(PeerRecord{"ab", "new", "controller", std::nullopt, 9}, d);
                    },
                    store_of({PeerRecord{"ab", "new", "controller", std::nullopt, 9}})},
        RewriteCase{
            "rename_known", one_peer_with_extras,
            [](TrustStore& s, const std::filesystem::path& d) { return s.rename("ab", "", d); },
            store_of({record("ab", "", "1.1.1.1:1", 5)})},
        RewriteCase{
            "rename_unknown_still_rewrites", one_peer_with_extras,
            [](TrustStore& s, const std::filesystem::path& d) { return s.rename("AB", "x", d); },
            store_of({record("ab", "old", "1.1.1.1:1", 5)})},
        RewriteCase{"remove_known", one_peer_with_extras,
                    [](TrustStore& s, const std::filesystem::path& d) { return s.remove("ab", d); },
                    TrustStore{}},
        RewriteCase{"remove_unknown_still_rewrites", one_peer_with_extras,
                    [](TrustStore& s, const std::filesystem::path& d) { return s.remove("AB", d); },
                    store_of({record("ab", "old", "1.1.1.1:1", 5)})}),
    [](const auto& info) { return std::string(info.param.label); });

// A trust file that is there but cannot be used, and what loading it reports.
struct UnusableCase {
    const char* label;
    void (*prepare)(const std::filesystem::path& file);
    std::string expected_error;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.label;
}

class UnusableFileTest : public ::testing::TestWithParam<UnusableCase> {};

// Refused at once (a FIFO or device is never waited on or read) and left exactly as it was.
TEST_P(UnusableFileTest, LoadFailsWithAClearErrorAndLeavesTheFile) {
    TempDir dir;
    const auto file = dir / trust_file_name;
    GetParam().prepare(file);
    // symlink_status looks at the link itself while is_regular_file follows it. For
    // link_to_dev_zero the first gives a symbolic link and the second says no, as the target is a
    // device.
    const auto before = std::filesystem::symlink_status(file).type();
    // Bytes are read only from a regular file: opening a FIFO for reading would wait for a writer,
    // and /dev/zero never ends.
    const std::string bytes_before =
        std::filesystem::is_regular_file(file) ? file_text(dir) : std::string();

    const auto loaded = TrustStore::load(dir.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, GetParam().expected_error);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), before);
    if (std::filesystem::is_regular_file(file)) {
        EXPECT_EQ(file_text(dir), bytes_before);
    }
}

// The limit in the message is 4 * 1024 * 1024 = 4194304 bytes, and the file made here has 4194305.
// It holds only spaces, yet the error is about size, so the size is judged before the JSON. The
// byte 0xFF occurs in no UTF-8 text, and that file is otherwise complete JSON, so the encoding is
// what gets reported. An ASSERT inside a lambda leaves just the lambda; the test itself then goes
// on.
INSTANTIATE_TEST_SUITE_P(
    Table,
    UnusableFileTest,
    ::testing::Values(
        UnusableCase{
            "fifo", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
            "trust file: not a regular file"},
        UnusableCase{
            "link_to_dev_zero",
            [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); },
            "trust file: not a regular file"},
        UnusableCase{"directory",
                     [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
                     "trust file: Is a directory (os error 21)"},
        UnusableCase{"larger_than_the_limit",
                     [](const std::filesystem::path& f) {
                         ASSERT_TRUE(write_file(f, std::string(trust_file_limit + 1, ' ')).ok());
                     },
                     "trust file: file is larger than 4194304 bytes"},
        UnusableCase{"truncated",
                     [](const std::filesystem::path& f) {
                         ASSERT_TRUE(
                             write_file(f, R"({"peers":{"ab":{"fingerprint":"ab","name":)").ok());
                     },
                     "trust file is not valid JSON"},
        UnusableCase{"not_utf8",
                     [](const std::filesystem::path& f) {
                         ASSERT_TRUE(write_file(f, "{\"peers\":{\"ab\":{\"fingerprint\":\"ab\","
                                                   "\"name\":\"\xFF\",\"role\":\"a\"}}}")
                                         .ok());
                     },
                     "trust file is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.label); });

// Restores the file-creation mask when the test ends.
class UmaskScope {
  public:
    // umask sets the new mask and returns the old one, so one call both changes and remembers it.
    // The mask belongs to the whole process, hence the restoring in the destructor.
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t saved_;
};

mode_t permissions_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and
    // drops the file type: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

TEST(TrustFile, SavedPrivateWhateverTheFileCreationMask) {
    TempDir temp;
    // Mask 0 takes nothing away and would expose modes that are too wide; 0777 takes everything
    // away, so modes passed at creation alone would end as 0. to_string writes the mask in
    // decimal, which makes the second directory "mask511".
    for (const mode_t mask : {mode_t{0}, mode_t{0777}}) {
        const auto dir = temp / ("mask" + std::to_string(mask)) / "velto";
        {
            UmaskScope scope(mask);
            ASSERT_TRUE(store_of({record("ab", "n")}).save(dir).ok());
        }
        EXPECT_EQ(permissions_of(dir.parent_path()), 0700u) << mask;
        EXPECT_EQ(permissions_of(dir), 0700u) << mask;
        EXPECT_EQ(permissions_of(dir / trust_file_name), 0600u) << mask;
    }
}

TEST(TrustFile, SymbolicLinkToARegularFileLoads) {
    TempDir dir;
    const TrustStore stored = store_of({record("ab", "n")});
    ASSERT_TRUE(stored.save(dir / "elsewhere").ok());
    // The counterpart of link_to_dev_zero: a link is accepted or refused by what it points to.
    std::filesystem::create_symlink(dir / "elsewhere" / trust_file_name, dir / trust_file_name);
    EXPECT_EQ(TrustStore::load(dir.path()).value(), stored);
}

TEST(TrustFile, DataDirectoryBelowARegularFileIsASaveError) {
    TempDir temp;
    ASSERT_TRUE(write_file(temp / "plain", "x").ok());
    TrustStore store;
    // Creating the directory fails because its parent is a file. add puts the record in memory
    // even so, and does not take it back when the save fails.
    const Result<void> saved = store.add(record("ab", "n"), temp / "plain/velto");
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().message.empty());
    // The store in memory keeps the change.
    EXPECT_TRUE(store.is_trusted("ab"));
}

// The file-size limit makes the write fail part-way, as a full disk would.
TEST(TrustFile, FailedWriteLeavesThePreviousFileIntact) {
    TempDir dir;
    const TrustStore before = store_of({record("ab", "n")});
    ASSERT_TRUE(before.save(dir.path()).ok());
    const std::string previous = file_text(dir);

    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that the store can report.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so an ordinary user may raise it again afterwards.
    rlimit small = saved_limit;
    // Ten bytes above the present file leaves room to start writing, while the new record with its
    // 200-character name cannot fit.
    small.rlim_cur = previous.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    TrustStore bigger = before;
    const Result<void> saved = bigger.add(record("cd", std::string(200, 'x')), dir.path());

    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    // Limit and handler are put back before the ASSERT about the save, since a failing ASSERT
    // returns and would leave them in force for later tests.
    std::signal(SIGXFSZ, saved_handler);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(file_text(dir), previous);
    EXPECT_EQ(TrustStore::load(dir.path()).value(), before);
}

struct ConfinedCase {
    const char* label;
    testing::Confinement how;
    std::string expected_error;
};

void PrintTo(const ConfinedCase& c, std::ostream* os) {
    *os << c.label;
}

class TrustFileConfinedTest : public ::testing::TestWithParam<ConfinedCase> {};

// The failed save reports the file system's text; the previous file keeps every byte, still
// loads, and no temporary file is left beside it.
TEST_P(TrustFileConfinedTest, FailedSaveReportsTheOsErrorAndKeepsThePreviousFile) {
    TempDir dir;
    const TrustStore before = store_of({record("ab", "n", "10.0.0.2:45400", 7)});
    ASSERT_TRUE(before.save(dir.path()).ok());
    const std::string previous = file_text(dir);

    // The body reports in a string and asserts nothing; its text comes back in outcome.text and is
    // compared below.
    const auto outcome = testing::run_confined(dir.path(), GetParam().how, [&] {
        TrustStore store = TrustStore::load(dir.path()).value();
        const Result<void> saved = store.add(record("cd", std::string(300, 'x')), dir.path());
        std::string report = saved.ok() ? "saved" : saved.error().message;
        size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = entry.path().filename();
            // Anything besides the trust file and .filler counts, so a temporary file left by the
            // failed save gives "1 other files".
            others += name != trust_file_name && name != ".filler" ? 1 : 0;
        }
        report += TrustStore::load(dir.path()).value() == before && file_text(dir) == previous
                      ? " | previous file intact"
                      : " | previous file changed";
        return report + " | " + std::to_string(others) + " other files";
    });
    if (!outcome.available) {
        GTEST_SKIP() << "no private mount namespace: " << outcome.text;
    }
    // For read_only the whole text is "Read-only file system (os error 30) | previous file intact
    // | 0 other files"; a save that worked would begin with "saved".
    EXPECT_EQ(outcome.text, GetParam().expected_error + " | previous file intact | 0 other files");
}

INSTANTIATE_TEST_SUITE_P(Table,
                         TrustFileConfinedTest,
                         ::testing::Values(ConfinedCase{"read_only",
                                                        testing::Confinement::read_only,
                                                        "Read-only file system (os error 30)"},
                                           ConfinedCase{"full", testing::Confinement::full,
                                                        "No space left on device (os error 28)"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
