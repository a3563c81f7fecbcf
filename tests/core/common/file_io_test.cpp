/*
 * Exercises the file helpers on real files, with a new temporary directory for each test that
 * touches the disk. Reads, writes, replacements and directory creation all report through a result
 * whose ok() is checked before its error is used, and the outcome is then confirmed from the file
 * system itself: content, mode bits, link status or number of entries. The expected messages
 * contain Linux error numbers and texts.
 */
#include "common/file_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace velto {
namespace {

using testing::TempDir;

// Keeps only the nine read, write and execute bits, without the file type. If stat fails, the test
// is marked as failed and the zeroed structure gives 0.
mode_t permissions_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(OsErrorTextTest, NamesTheSystemDescriptionAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(ReadFileTest, MissingFileReportsTheOsError) {
    TempDir dir;
    const auto result = read_file(dir / "absent");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST(ReadFileTest, MissingFileIsNothingForReadExistingFile) {
    TempDir dir;
    // Absence is a success that holds no value, so a caller can tell "no file yet" from a read
    // that failed; read_file reports the same situation as an error.
    const auto result = read_existing_file(dir / "absent");
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().has_value());
}

// `prepare` receives a path where nothing exists yet and creates the object to be refused. It is a
// plain function pointer, so its lambdas cannot capture anything.
struct RefusedCase {
    const char* label;
    void (*prepare)(const std::filesystem::path& path);
    std::string expected_error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class ReadRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// A FIFO without a writer, an endless device or an oversize file would block or exhaust the
// reader; each is refused before anything is read.
TEST_P(ReadRefusedTest, RefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    const auto path = dir / "file";
    // A failed ASSERT inside `prepare` leaves only that lambda, and the body below still runs.
    GetParam().prepare(path);
    const auto result = read_file(path, 16);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().expected_error);
}

// The link case shows that the target's type counts, not the link's. A directory gets the system's
// own error instead of the "not a regular file" text.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ReadRefusedTest,
    ::testing::Values(
        RefusedCase{"fifo",
                    [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                    "not a regular file"},
        RefusedCase{
            "link_to_dev_zero",
            [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
            "not a regular file"},
        RefusedCase{"directory",
                    [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                    "Is a directory (os error 21)"},
        RefusedCase{"over_the_limit",
                    [](const std::filesystem::path& p) {
                        // One byte over the limit of 16 that the test passes.
                        ASSERT_TRUE(write_file(p, std::string(17, 'x')).ok());
                    },
                    "file is larger than 16 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

// Together with the 17-byte case above, this fixes the limit as inclusive.
TEST(ReadFileTest, FileOfExactlyTheLimitIsRead) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "file", std::string(16, 'x')).ok());
    EXPECT_EQ(read_file(dir / "file", 16).value(), std::string(16, 'x'));
}

TEST(WriteFileTest, OwnerOnlyFileIsPrivateEvenWhenItExistedWithWiderPermissions) {
    TempDir dir;
    const auto path = dir / "key.pem";
    ASSERT_TRUE(write_file(path, "old").ok());
    ::chmod(path.c_str(), 0644);
    // A mode given when opening a file applies only if the file is created, so an existing 0644
    // file stays readable by others unless the write narrows it explicitly.
    ASSERT_TRUE(write_file(path, "secret", FileAccess::owner_only).ok());
    EXPECT_EQ(permissions_of(path), 0600u);
    EXPECT_EQ(read_file(path).value(), "secret");
}

TEST(WriteFileTest, BinaryContentSurvivesUnchanged) {
    TempDir dir;
    // The length of 4 is needed: without it the string would end at the zero byte and hold only
    // "a".
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(write_file(dir / "bin", bytes).ok());
    EXPECT_EQ(read_file(dir / "bin").value(), bytes);
}

TEST(ReplaceFileTest, ReplacesContentAndLeavesNoTemporaryFileBehind) {
    TempDir dir;
    const auto path = dir / "trust.json";
    // The old content is longer than the new, so overwriting without truncation would leave a
    // visible tail.
    ASSERT_TRUE(write_file(path, "a much longer old content").ok());
    ASSERT_TRUE(replace_file(path, "new").ok());
    EXPECT_EQ(read_file(path).value(), "new");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // Only trust.json itself may remain; a forgotten temporary file would make this 2.
    EXPECT_EQ(entries, 1u);
}

TEST(ReplaceFileTest, ReplacesASymbolicLinkWithoutWritingThroughIt) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "target", "untouched").ok());
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // An ordinary write would follow the link and change `target`; the replacement must take over
    // the link's own directory entry.
    ASSERT_TRUE(replace_file(dir / "link", "new").ok());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link").value(), "new");
    EXPECT_EQ(read_file(dir / "target").value(), "untouched");
}

TEST(ReplaceFileTest, FailureLeavesTheOldFileIntact) {
    TempDir dir;
    const auto blocker = dir / "not-a-directory";
    ASSERT_TRUE(write_file(blocker, "x").ok());
    // The parent of this path is a regular file, so nothing can be created below it.
    const auto result = replace_file(blocker / "trust.json", "new");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
    EXPECT_EQ(read_file(blocker).value(), "x");
}

TEST(MakeDirectoriesTest, NewDirectoriesArePrivateAndExistingOnesKeepTheirMode) {
    TempDir dir;
    ASSERT_TRUE(make_directories(dir / "shared").ok());
    ::chmod((dir / "shared").c_str(), 0755);
    // With an umask of 0 the modes checked below are exactly those the helpers ask for. The umask
    // belongs to the whole process, so it is restored before the first ASSERT that could leave the
    // test early.
    const mode_t saved = ::umask(0);
    const auto made = make_directories(dir / "shared/a/b");
    const auto replaced = replace_file(dir / "shared/a/b/file", "x");
    ::umask(saved);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(permissions_of(dir / "shared"), 0755u);
    EXPECT_EQ(permissions_of(dir / "shared/a"), 0700u);
    EXPECT_EQ(permissions_of(dir / "shared/a/b"), 0700u);
    EXPECT_EQ(permissions_of(dir / "shared/a/b/file"), 0600u);
}

TEST(MakeDirectoriesTest, CreatesMissingParentsAndAcceptsExistingOnes) {
    TempDir dir;
    ASSERT_TRUE(make_directories(dir / "a/b/c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(make_directories(dir / "a/b").ok());
    // An empty path means there is nothing to create and counts as success.
    EXPECT_TRUE(make_directories("").ok());
}

} // namespace
} // namespace velto
