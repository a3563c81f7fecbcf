/*
 * Checks when a TrustCache reads the trust file again and when it answers from what it already
 * parsed. CountingCache gives the cache a reading function that counts its calls, which tells a
 * cached answer from a fresh read. The tests change files with TrustStore or write_file, then
 * compare the answer of load and, where one is kept, the count.
 */
#include "support/temp_dir.h"
#include "trust/trust_cache.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::TempDir;

PeerRecord record(const std::string& fingerprint) {
    return PeerRecord{fingerprint, "n", "controller", std::nullopt, 1};
}

// A cache whose reads are counted.
struct CountingCache {
    int reads = 0;
    // The lambda holds this, so the object has to stay where it was built; a copied function would
    // still count into the old one.
    TrustCache cache{[this](const std::filesystem::path& file) {
        ++reads;
        return read_existing_file(file);
    }};
};

TEST(TrustCacheTest, UnchangedFileIsReadOnceAndAChangedOneAgain) {
    TempDir dir;
    CountingCache counting;
    TrustStore store;
    ASSERT_TRUE(store.add(record("ab"), dir.path()).ok());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(counting.cache.load(dir.path()).value().is_trusted("ab"));
    }
    EXPECT_EQ(counting.reads, 1);

    ASSERT_TRUE(store.remove("ab", dir.path()).ok());
    EXPECT_FALSE(counting.cache.load(dir.path()).value().is_trusted("ab"));
    EXPECT_EQ(counting.reads, 2);
}

TEST(TrustCacheTest, FileRewrittenInPlaceIsReadAgain) {
    TempDir dir;
    CountingCache counting;
    ASSERT_TRUE(write_file(dir / trust_file_name, R"({"peers":{}})").ok());
    EXPECT_TRUE(counting.cache.load(dir.path()).value().peers.empty());
    ASSERT_TRUE(write_file(dir / trust_file_name,
                           R"({"peers":{"cd":{"fingerprint":"cd","name":"","role":"x"}}})")
                    .ok());
    EXPECT_TRUE(counting.cache.load(dir.path()).value().is_trusted("cd"));
    EXPECT_EQ(counting.reads, 2);
}

TEST(TrustCacheTest, MissingFileIsEmptyAndAnUnusableOneAnErrorEachTime) {
    TempDir dir;
    CountingCache counting;
    EXPECT_TRUE(counting.cache.load(dir.path()).value().peers.empty());
    EXPECT_EQ(counting.reads, 0);

    ASSERT_TRUE(write_file(dir / trust_file_name, R"({"peers":)").ok());
    for (int i = 0; i < 2; ++i) {
        const auto loaded = counting.cache.load(dir.path());
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message, "trust file is not valid JSON");
    }
    // Two loads make two reads, because a failed parse is not kept even though the file has not
    // changed.
    EXPECT_EQ(counting.reads, 2);
}

TEST(TrustCacheTest, OtherDirectoryIsNotServedFromTheCache) {
    TempDir first;
    TempDir second;
    TrustCache cache;
    TrustStore store;
    ASSERT_TRUE(store.add(record("ab"), first.path()).ok());
    // The second directory gets a file of its own, so its load is not the missing-file case.
    ASSERT_TRUE(TrustStore{}.save(second.path()).ok());
    EXPECT_TRUE(cache.load(first.path()).value().is_trusted("ab"));
    EXPECT_FALSE(cache.load(second.path()).value().is_trusted("ab"));
}

} // namespace
} // namespace velto
