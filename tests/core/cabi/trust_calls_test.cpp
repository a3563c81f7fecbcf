// The trust calls through the C header, against real trust files in temporary directories.
#include "support/temp_dir.h"
#include "velto_core.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velto {
namespace {

using testing::TempDir;

// Copies the list and returns the buffer through velto_free, so no test has to own it. A null
// result becomes an empty string, which matches neither "[]" nor an error object, so the
// comparison fails cleanly instead of building a string from null.
std::string list_text() {
    char* text = velto_trust_list();
    std::string copy = text == nullptr ? "" : text;
    velto_free(text);
    return copy;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, which then shows up as a mismatch in the caller.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The letters matter: 'a' sorts before 'b', so the kitchen peer must be listed first although
// `prepared_file` writes the pad first. The strings below are built from these two during
// start-up, in order of definition, so these must stay above them.
const std::string kitchen(64, 'a');
const std::string pad(64, 'b');
const std::string kitchen_upper(64, 'A');

// Written compactly, peers out of key order, with members the store does not know and without
// `added_at` for one peer: whatever the calls write back is the store's own layout.
const std::string prepared_file =
    R"({"version":7,"peers":{")" + pad + R"(":{"role":"controller","name":"pad","fingerprint":")" +
    pad + R"(","colour":"red"},")" + kitchen + R"(":{"fingerprint":")" + kitchen +
    R"(","name":"Кухня","role":"agent","last_addr":"10.0.0.5:45400","added_at":1765000000}}})";

// `name` is pasted in as it is, so a caller must pass it already escaped for JSON. The file's
// `last_addr` is absent here because the list does not show it.
std::string kitchen_entry(const std::string& name) {
    return R"({"fingerprint":")" + kitchen + R"(","name":")" + name +
           R"(","role":"agent","added_at":1765000000})";
}
// The prepared file gives this peer no `added_at`; the list is expected to show 0 for it.
const std::string pad_entry =
    R"({"fingerprint":")" + pad + R"(","name":"pad","role":"controller","added_at":0})";

class TrustCallsTest : public ::testing::Test {
  protected:
    // The directory is set before each test body, so the calls that follow use this test's own
    // trust file.
    void SetUp() override { velto_set_data_dir(dir_.path().c_str()); }
    // Writes the text directly, not through the store, which keeps the odd layout. The temporary
    // stream closes at the end of the statement, so the file is complete before the next call
    // reads it.
    void prepare() { std::ofstream(dir_ / "trust.json") << prepared_file; }

    TempDir dir_;
};

TEST_F(TrustCallsTest, WithoutATrustFileTheListIsEmpty) {
    EXPECT_EQ(list_text(), "[]");
}

TEST_F(TrustCallsTest, ListsPeersInFingerprintOrderWithFourMembersEach) {
    prepare();
    EXPECT_EQ(list_text(), "[" + kitchen_entry("Кухня") + "," + pad_entry + "]");
}

// The records may only be unreadable for the moment; no edit may save an empty store over them.
TEST_F(TrustCallsTest, DamagedFileIsReportedAndNeverSavedOver) {
    // The first 23 characters lead up to the pad's key, so 80 characters end after 57 of its 64
    // letters: the JSON breaks off inside a string.
    const std::string damaged = prepared_file.substr(0, 80);
    std::ofstream(dir_ / "trust.json") << damaged;
    EXPECT_EQ(list_text(), R"({"code":"trust_file","error":"trust file is not valid JSON"})");
    EXPECT_EQ(velto_trust_remove(kitchen.c_str()), -1);
    EXPECT_EQ(velto_trust_rename(kitchen.c_str(), "x"), -1);
    // The return code alone would not show that both failed edits left every byte in place.
    EXPECT_EQ(contents(dir_ / "trust.json"), damaged);
}

// One row of the edit table. `edit` is stored as a function because it must run inside the test
// body, after the file has been prepared.
struct EditCase {
    const char* label;
    std::function<int()> edit;
    // velto_trust_list afterwards.
    std::string listed;
};

// GoogleTest finds this by argument type and prints the label for a case instead of its raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.label;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TrustEditTest : public TrustCallsTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TrustEditTest, SavesTheStoreInItsOwnLayoutAndListsTheOutcome) {
    prepare();
    // 0 means the store was saved, not that a peer was found: the rows with an unknown, upper-case
    // or null fingerprint expect it too.
    EXPECT_EQ(GetParam().edit(), 0);
    EXPECT_EQ(list_text(), GetParam().listed);
    // Rewritten even when nothing changed: the store's pretty layout, unknown members gone.
    const std::string file = contents(dir_ / "trust.json");
    // The prepared file begins with `version` on a single line, so this prefix can only come from
    // a rewrite. The quote at its end needs at least one remaining peer, which every row leaves.
    EXPECT_TRUE(file.starts_with("{\n  \"peers\": {\n    \"")) << file;
    EXPECT_EQ(file.find("colour"), std::string::npos) << file;
}

const std::string both = "[" + kitchen_entry("Кухня") + "," + pad_entry + "]";

// Fingerprints match by exact case, and null matches no peer. A null name is stored like an empty
// one. Renaming the kitchen to Гостиная "2" must list the quotes escaped and still show
// 1765000000, so a rename does not renew the time.
INSTANTIATE_TEST_SUITE_P(
    Table,
    TrustEditTest,
    ::testing::Values(
        EditCase{"remove_known", [] { return velto_trust_remove(kitchen.c_str()); },
                 "[" + pad_entry + "]"},
        EditCase{"remove_unknown_changes_nothing",
                 [] { return velto_trust_remove(std::string(64, 'c').c_str()); }, both},
        EditCase{"remove_upper_case_variant_changes_nothing",
                 [] { return velto_trust_remove(kitchen_upper.c_str()); }, both},
        EditCase{"remove_null_changes_nothing", [] { return velto_trust_remove(nullptr); }, both},
        EditCase{"rename_keeps_added_at",
                 [] { return velto_trust_rename(kitchen.c_str(), "Гостиная \"2\""); },
                 "[" + kitchen_entry("Гостиная \\\"2\\\"") + "," + pad_entry + "]"},
        EditCase{"rename_to_empty_name_stores_it",
                 [] { return velto_trust_rename(kitchen.c_str(), ""); },
                 "[" + kitchen_entry("") + "," + pad_entry + "]"},
        EditCase{"rename_to_null_stores_empty_name",
                 [] { return velto_trust_rename(kitchen.c_str(), nullptr); },
                 "[" + kitchen_entry("") + "," + pad_entry + "]"},
        EditCase{"rename_unknown_changes_nothing",
                 [] { return velto_trust_rename(std::string(64, 'c').c_str(), "x"); }, both},
        EditCase{"rename_upper_case_variant_changes_nothing",
                 [] { return velto_trust_rename(kitchen_upper.c_str(), "x"); }, both}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnsavableCase {
    const char* label;
    std::function<int()> edit;
};

void PrintTo(const UnsavableCase& c, std::ostream* os) {
    *os << c.label;
}

// Does not use the TrustCallsTest fixture, since the test chooses a data directory of its own that
// cannot be created.
class TrustUnsavableTest : public ::testing::TestWithParam<UnsavableCase> {};

// Permissions do not stop root, which the tests run as; a regular file in the path does.
TEST_P(TrustUnsavableTest, DataDirectoryUnderARegularFileGivesMinusOne) {
    TempDir dir;
    std::ofstream(dir / "occupied") << "not a directory";
    velto_set_data_dir((dir / "occupied" / "velto").c_str());
    EXPECT_EQ(GetParam().edit(), -1);
    // Reading from the same place counts as having no trust file, so the list is empty rather than
    // an error object.
    EXPECT_EQ(list_text(), "[]");
}

INSTANTIATE_TEST_SUITE_P(Table,
                         TrustUnsavableTest,
                         ::testing::Values(UnsavableCase{"remove",
                                                         [] {
                                                             // The peer does not exist here, yet an unknown peer
                                                             // alone would give 0 as in the table above; the -1
                                                             // therefore comes from the failed save.
                                                             return velto_trust_remove(
                                                                 kitchen.c_str());
                                                         }},
                                           UnsavableCase{"rename",
                                                         [] {
                                                             return velto_trust_rename(
                                                                 kitchen.c_str(), "x");
                                                         }}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
