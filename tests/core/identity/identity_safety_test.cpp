// How the identity files are kept: private, never written through links, created once.
#include "common/file_io.h"
#include "identity/identity.h"
#include "support/temp_dir.h"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velto {
namespace {

using testing::TempDir;

const char* const subject = "velto-controller";

// Keeps the set-user-ID, set-group-ID and sticky bits beside the nine access bits, so a comparison
// with 0700u also fails when one of those is set.
mode_t permissions_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// GnuTLS refuses a certificate with a private key that is not its own.
bool key_fits_certificate(const Identity& identity) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
        return false;
    }
    // gnutls_datum_t points to non-const bytes, hence the local copies. They must live until the
    // call that reads them has returned.
    std::string cert = identity.cert_der;
    std::string key = identity.key_der;
    const gnutls_datum_t cert_datum{reinterpret_cast<unsigned char*>(cert.data()),
                                    static_cast<unsigned>(cert.size())};
    const gnutls_datum_t key_datum{reinterpret_cast<unsigned char*>(key.data()),
                                   static_cast<unsigned>(key.size())};
    const int rc = gnutls_certificate_set_x509_key_mem(credentials, &cert_datum, &key_datum,
                                                       GNUTLS_X509_FMT_DER);
    // Freed before the result is looked at, so a refused pair does not leak the credentials.
    gnutls_certificate_free_credentials(credentials);
    return rc >= 0;
}

// Tests the helper itself, since other tests rely on it to notice a key and a certificate that
// come from two separate creations.
TEST(IdentitySafetyTest, KeyFitsCertificateTellsAMixedPairApart) {
    TempDir first;
    TempDir second;
    const Identity a = load_or_create(subject, first / "identity").value();
    const Identity b = load_or_create(subject, second / "identity").value();
    EXPECT_TRUE(key_fits_certificate(a));
    // The order is key, fingerprint, certificate: the key of b is put beside the certificate of a.
    EXPECT_FALSE(key_fits_certificate(Identity{b.key_der, a.fingerprint, a.cert_der}));
}

TEST(IdentitySafetyTest, CreatedPrivateWhateverTheFileCreationMask) {
    TempDir dir;
    // A mask of 0 takes no bits away, so the modes checked below are the ones the code itself
    // chose. The mask belongs to the whole process and is put back before the first assertion,
    // which may leave the test early.
    const mode_t saved = ::umask(0);
    const auto created = load_or_create(subject, dir / "velto/identity");
    ::umask(saved);
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(permissions_of(dir / "velto"), 0700u);
    EXPECT_EQ(permissions_of(dir / "velto/identity"), 0700u);
    EXPECT_EQ(permissions_of(dir / "velto/identity/key.pem"), 0600u);
    EXPECT_EQ(permissions_of(dir / "velto/identity/cert.pem"), 0600u);
}

TEST(IdentitySafetyTest, KeyLinkIsReplacedNotWrittenThrough) {
    TempDir dir;
    std::filesystem::create_directory(dir / "identity");
    ASSERT_TRUE(write_file(dir / "precious", "keep me").ok());
    // Writing through this link would put the private key into precious.
    std::filesystem::create_symlink(dir / "precious", dir / "identity/key.pem");

    const auto created = load_or_create(subject, dir / "identity");

    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(read_file(dir / "precious").value(), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "identity/key.pem"));
    // Calling again reads the pair back from disk, so the stored files are checked and not just
    // the returned values.
    EXPECT_TRUE(key_fits_certificate(load_or_create(subject, dir / "identity").value()));
}

TEST(IdentitySafetyTest, KeyReadableByOthersIsMadePrivateWithOneLine) {
    TempDir dir;
    const auto first = load_or_create(subject, dir / "identity");
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(::chmod((dir / "identity/key.pem").c_str(), 0644), 0);

    ::testing::internal::CaptureStderr();
    // Only this call runs under the capture and the text is compared whole, so extra output on
    // stderr fails the test.
    const auto loaded = load_or_create(subject, dir / "identity");
    const std::string said = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(loaded.ok());
    // The key is kept and only its mode changes; a replacement would show as a new fingerprint.
    EXPECT_EQ(loaded.value().fingerprint, first.value().fingerprint);
    EXPECT_EQ(permissions_of(dir / "identity/key.pem"), 0600u);
    EXPECT_EQ(said, (dir / "identity/key.pem").string() +
                        " was readable by others; made private (0600)\n");
}

struct RefusedDirCase {
    const char* label;
    // Prepares the data directory, whose subdirectory "identity" is used.
    void (*prepare)(const std::filesystem::path& data_dir);
    // "<data>" stands for the data directory.
    std::string expected_error;
};

void PrintTo(const RefusedDirCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedDirTest : public ::testing::TestWithParam<RefusedDirCase> {};

// Nothing is created where someone else could swap the files.
TEST_P(RefusedDirTest, FailsWithAClearErrorAndCreatesNothing) {
    TempDir dir;
    // One level below the temporary directory, so a case can change the mode of the data directory
    // without touching dir itself.
    const auto data_dir = dir / "velto";
    std::filesystem::create_directory(data_dir);
    GetParam().prepare(data_dir);
    const auto result = load_or_create(subject, data_dir / "identity");
    ASSERT_FALSE(result.ok());
    std::string expected = GetParam().expected_error;
    // The mark is 6 characters long. With /tmp/x/velto as data directory, "directory
    // <data>/identity may" becomes "directory /tmp/x/velto/identity may". A text without the mark,
    // as for the lock link, is compared as it stands.
    if (const auto at = expected.find("<data>"); at != std::string::npos) {
        expected.replace(at, 6, data_dir.string());
    }
    EXPECT_EQ(result.error().message, expected);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "identity/key.pem"));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    RefusedDirTest,
    ::testing::Values(RefusedDirCase{"data_directory_group_writable",
                                     [](const std::filesystem::path& d) {
                                         ::chmod(d.c_str(), 0770);
                                     },
                                     "directory <data> may be written by other users"},
                      RefusedDirCase{"identity_directory_world_writable",
                                     [](const std::filesystem::path& d) {
                                         // The creation mode is cut down by the process's mask, so
                                         // chmod sets the wanted bits outright.
                                         std::filesystem::create_directory(d / "identity");
                                         ::chmod((d / "identity").c_str(), 0777);
                                     },
                                     "directory <data>/identity may be written by other users"},
                      RefusedDirCase{"lock_file_is_a_link",
                                     [](const std::filesystem::path& d) {
                                         // The directory is private here, so the refusal must come
                                         // from the link and not from the permissions.
                                         std::filesystem::create_directory(d / "identity");
                                         ::chmod((d / "identity").c_str(), 0700);
                                         // The target does not exist, so following the link could
                                         // create a file there. Error 40 is ELOOP on Linux, which
                                         // open with O_NOFOLLOW gives when the last part of the
                                         // path is a link.
                                         std::filesystem::create_symlink(d / "elsewhere",
                                                                         d / "identity/.lock");
                                     },
                                     "Too many levels of symbolic links (os error 40)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IdentitySafetyTest, ConcurrentFirstUsesInOneProcessShareOneIdentity) {
    TempDir dir;
    constexpr int callers = 8;
    // Sized up front so that each thread writes its own element and the vector never reallocates,
    // which is why no lock is needed. A slot that was never written would still hold the error and
    // fail below.
    std::vector<Result<Identity>> results(callers, Error{"not run"});
    std::vector<std::thread> threads;
    // All start together, so their first looks at the empty directory overlap.
    std::latch start(callers);
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&results, &dir, &start, i] {
            // The latch opens at the eighth arrival, so its count must equal the number of
            // threads; with fewer threads they would wait forever.
            start.arrive_and_wait();
            results[i] = load_or_create(subject, dir / "identity");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto stored = load_or_create(subject, dir / "identity");
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(key_fits_certificate(stored.value()));
    for (const auto& result : results) {
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value().fingerprint, stored.value().fingerprint);
        // The fingerprint is computed from the certificate alone, so the key is compared as well
        // to catch a caller that was handed a different one.
        EXPECT_EQ(result.value().key_der, stored.value().key_der);
    }
}

TEST(IdentitySafetyTest, ConcurrentFirstUsesInTwoProcessesShareOneIdentity) {
    TempDir dir;
    constexpr int children = 3;
    std::vector<std::pair<pid_t, int>> started;
    for (int i = 0; i < children; ++i) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Assertion results recorded in the child would stay in its own memory, so it answers
        // through the pipe. It leaves with _exit, which runs no destructors or exit handlers, so
        // dir is not torn down while other processes use it.
        if (pid == 0) {
            ::close(fds[0]);
            const auto identity = load_or_create(subject, dir / "identity");
            const std::string answer = identity.ok() ? identity.value().fingerprint : "failed";
            const bool written = ::write(fds[1], answer.data(), answer.size()) ==
                                 static_cast<ssize_t>(answer.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(fds[1]);
        // The parent has closed its write end before the next fork, so later children do not
        // inherit it and the reader sees end of file as soon as this child is gone.
        started.emplace_back(pid, fds[0]);
    }
    std::vector<std::string> answers;
    // Reading starts after the last fork, so the children can overlap.
    for (const auto& [pid, fd] : started) {
        std::string answer(64, '\0');
        ssize_t got = 0;
        ssize_t n = 0;
        // A read may return less than asked for, hence the loop up to the 64 characters of a
        // fingerprint. The answer "failed" ends after 6 bytes at end of file, and the resize below
        // drops the unused rest.
        while (got < 64 && (n = ::read(fd, answer.data() + got, 64 - got)) > 0) {
            got += n;
        }
        answer.resize(static_cast<size_t>(got));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        answers.push_back(answer);
    }
    const auto stored = load_or_create(subject, dir / "identity");
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(key_fits_certificate(stored.value()));
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, stored.value().fingerprint);
    }
}

} // namespace
} // namespace velto
