#include "common/file_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace velto {
namespace {

using testing::TempDir;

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

TEST(WriteFileTest, OwnerOnlyFileIsPrivateEvenWhenItExistedWithWiderPermissions) {
    TempDir dir;
    const auto path = dir / "key.pem";
    ASSERT_TRUE(write_file(path, "old").ok());
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_file(path, "secret", FileAccess::owner_only).ok());
    EXPECT_EQ(permissions_of(path), 0600u);
    EXPECT_EQ(read_file(path).value(), "secret");
}

TEST(WriteFileTest, BinaryContentSurvivesUnchanged) {
    TempDir dir;
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(write_file(dir / "bin", bytes).ok());
    EXPECT_EQ(read_file(dir / "bin").value(), bytes);
}

TEST(ReplaceFileTest, ReplacesContentAndLeavesNoTemporaryFileBehind) {
    TempDir dir;
    const auto path = dir / "trust.json";
    ASSERT_TRUE(write_file(path, "a much longer old content").ok());
    ASSERT_TRUE(replace_file(path, "new").ok());
    EXPECT_EQ(read_file(path).value(), "new");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(ReplaceFileTest, FailureLeavesTheOldFileIntact) {
    TempDir dir;
    const auto blocker = dir / "not-a-directory";
    ASSERT_TRUE(write_file(blocker, "x").ok());
    const auto result = replace_file(blocker / "trust.json", "new");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
    EXPECT_EQ(read_file(blocker).value(), "x");
}

TEST(MakeDirectoriesTest, CreatesMissingParentsAndAcceptsExistingOnes) {
    TempDir dir;
    ASSERT_TRUE(make_directories(dir / "a/b/c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(make_directories(dir / "a/b").ok());
    EXPECT_TRUE(make_directories("").ok());
}

} // namespace
} // namespace velto
