/*
 * Checks the key and self-issued certificate that generate_pem makes for a subject. One test
 * writes both PEM texts to a temporary directory and compares what certtool prints with the
 * expected lines, once each for a DNS name, an IPv4 address and an IPv6 address. The others
 * compare the PEM texts with the DER bytes of the returned identity, and the message that to_io
 * gives for a GnuTLS error code.
 */
#include "common/file_io.h"
#include "identity/certificate.h"
#include "identity/fingerprint.h"
#include "identity/key_format.h"
#include "identity/pem.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

namespace velto {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

struct SubjectCase {
    const char* label;
    std::string subject;
    // The one subject alternative name as the independent tool prints it.
    std::string alt_name_line;
};

void PrintTo(const SubjectCase& c, std::ostream* os) {
    *os << c.label;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

class GeneratePemTest : public ::testing::TestWithParam<SubjectCase> {};

// Checked with certtool (GnuTLS's command-line tool), which parses the certificate on its own.
TEST_P(GeneratePemTest, IndependentToolSeesTheCertificateWeMeant) {
    const auto& c = GetParam();
    const auto generated = generate_pem(c.subject);
    ASSERT_TRUE(generated.ok()) << generated.error().message;
    const auto& identity = generated.value().identity;

    TempDir dir;
    ASSERT_TRUE(write_file(dir / "cert.pem", generated.value().cert_pem).ok());
    ASSERT_TRUE(write_file(dir / "key.pem", generated.value().key_pem).ok());
    const auto cert = testing::run_process({"certtool", "-i", "--infile", dir / "cert.pem"});
    ASSERT_EQ(cert.exit_code, 0) << cert.err;
    const std::string& info = cert.out;

    // Tabs and line ends are part of the expected texts, so a value with extra characters at its
    // end does not match.
    EXPECT_THAT(info, HasSubstr("\tVersion: 3\n"));
    EXPECT_THAT(info, HasSubstr("\tCurve:\tSECP256R1\n"));
    EXPECT_THAT(info, HasSubstr("\tSignature Algorithm: ECDSA-SHA256\n"));
    EXPECT_THAT(info, HasSubstr("\tSubject: CN=" + c.subject + "\n"));
    EXPECT_THAT(info, HasSubstr("\tIssuer: CN=" + c.subject + "\n"));
    EXPECT_THAT(info, HasSubstr("\t\tNot Before: Wed Jan 01 00:00:00 UTC 1975\n"));
    EXPECT_THAT(info, HasSubstr("\t\tNot After: Sun Jan 01 00:00:00 UTC 4096\n"));
    // Adding the two counts allows one alternative name in total, of either kind.
    EXPECT_EQ(count_of(info, "DNSname:") + count_of(info, "IPAddress:"), 1u);
    EXPECT_THAT(info, HasSubstr("\t\t\t" + c.alt_name_line + "\n"));
    EXPECT_THAT(info, HasSubstr("\t\tsha256:" + identity.fingerprint + "\n"));

    // The key file holds the private half of the certificate's public key.
    const auto key = testing::run_process({"certtool", "-k", "--infile", dir / "key.pem"});
    ASSERT_EQ(key.exit_code, 0) << key.err;
    const size_t key_id = key.out.find("Public Key ID:\n\tsha256:");
    ASSERT_NE(key_id, std::string::npos);
    // Skipping 16 characters (14 of "Public Key ID:", a line break and a tab) lands on "sha256:".
    // The 72 taken are those 7, the 64 hex digits and the closing line break.
    EXPECT_THAT(info, HasSubstr(key.out.substr(key_id + 16, 72)));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    GeneratePemTest,
    ::testing::Values(SubjectCase{"dns_name", "velto-controller", "DNSname: velto-controller"},
                      SubjectCase{"ipv4_address", "192.168.1.5", "IPAddress: 192.168.1.5"},
                      SubjectCase{"ipv6_address", "fe80::1", "IPAddress: fe80::1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GeneratePemTest, PemFilesHoldTheIdentityBytesAndTheKeyIsPkcs8) {
    const auto generated = generate_pem("velto-agent");
    ASSERT_TRUE(generated.ok()) << generated.error().message;
    const auto& identity = generated.value().identity;
    EXPECT_EQ(generated.value().cert_pem, der_to_pem(identity.cert_der, "CERTIFICATE"));
    EXPECT_EQ(generated.value().key_pem, der_to_pem(identity.key_der, "PRIVATE KEY"));
    EXPECT_EQ(identity.fingerprint, fingerprint_of(identity.cert_der));
    EXPECT_EQ(classify_private_key(identity.key_der).value(), KeyFormat::pkcs8);
    // The same subject gives a new identity on a second call, so a fingerprint cannot be derived
    // from the subject.
    EXPECT_NE(generate_pem("velto-agent").value().identity.fingerprint, identity.fingerprint);
}

TEST(ToIoTest, CarriesTheGeneratorsOwnMessage) {
    EXPECT_EQ(to_io(GNUTLS_E_INVALID_REQUEST).message, "The request is invalid.");
}

} // namespace
} // namespace velto
