/*
 * Builds server and client configurations from test identities and, for the three tables, runs
 * handshakes between them over a loopback. The tables cover certificates that are accepted,
 * handshakes that end in a TLS alert and the protocol both ends settle on. The remaining tests
 * stop at building: default protocols, unusable identities and credentials kept apart. The two
 * stages meet in the mismatched key, which building refuses unless the check is switched off, and
 * only then does it reach a handshake.
 */
#include "support/quic_loopback.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <gtest/gtest.h>

#include <functional>

namespace velto {
namespace {

using testing::KeyFormat;

struct AcceptedCase {
    std::string label;
    // A factory and not a ready Identity, so nothing is made until the row runs, and the test
    // calls it once for each side.
    std::function<Identity()> make;
};
void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.label;
}

class AcceptedCertificates : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCertificates, HandshakeSucceedsBothWaysAndEachSideSeesThePeersCertificate) {
    const Identity client_id = GetParam().make();
    const Identity server_id = GetParam().make();
    auto server_config = quic_server_config(server_id);
    auto client_config = quic_client_config(client_id);
    // value() may only be used on a configuration that was built, so a failure stops the test here
    // with its message.
    ASSERT_TRUE(server_config.ok()) << server_config.error().message;
    ASSERT_TRUE(client_config.ok()) << client_config.error().message;

    testing::QuicLoopback loopback(server_config.value());
    auto pair = loopback.connect(client_config.value());
    ASSERT_TRUE(pair.client.connection) << pair.client.error;
    ASSERT_TRUE(pair.server.connection) << pair.server.error;
    // Each end is compared with the other side's identity. The certificate's dates, name and
    // issuer are not judged; what matters is that the peer's exact DER bytes come through, because
    // they are what tells one peer from another.
    EXPECT_EQ(pair.client.connection->peer_certificate(), server_id.cert_der);
    EXPECT_EQ(pair.server.connection->peer_certificate(), client_id.cert_der);
}

INSTANTIATE_TEST_SUITE_P(
    AnyCertificate,
    AcceptedCertificates,
    ::testing::Values(AcceptedCase{"fresh_self_signed",
                                   [] {
                                       return testing::fresh_identity();
                                   }},
                      AcceptedCase{"expired",
                                   [] {
                                       return testing::expired_identity();
                                   }},
                      AcceptedCase{"other_host_name",
                                   [] {
                                       return testing::other_name_identity();
                                   }},
                      AcceptedCase{"unknown_issuer",
                                   [] {
                                       return testing::unknown_issuer_identity();
                                   }},
                      AcceptedCase{"sec1_key",
                                   [] {
                                       // The rows above vary the certificate; this one and the
                                       // next vary the kind and encoding of the private key that
                                       // has to be loaded.
                                       return testing::fresh_identity("velto-test",
                                                                      KeyFormat::sec1_ecdsa);
                                   }},
                      AcceptedCase{"rsa_pkcs1_key",
                                   [] {
                                       return testing::fresh_identity("velto-test",
                                                                      KeyFormat::pkcs1_rsa);
                                   }}),
    [](const auto& info) { return info.param.label; });

// Each side has its own identity and options, so a row can spoil one side and leave the other at
// its defaults. Unlike the accepted rows, these hold finished identities, made when the table is
// built.
struct RefusedCase {
    std::string label;
    Identity client_identity;
    TlsOptions client_options;
    Identity server_identity;
    TlsOptions server_options;
    // The TLS alert that ends the handshake, as both sides report it.
    int alert;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedHandshakes : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHandshakes, BothSidesFailWithTheAlert) {
    const auto& c = GetParam();
    auto server_config = quic_server_config(c.server_identity, c.server_options);
    auto client_config = quic_client_config(c.client_identity, c.client_options);
    // Building must succeed even for the spoiled side, otherwise the row would never reach the
    // handshake it is about.
    ASSERT_TRUE(server_config.ok()) << server_config.error().message;
    ASSERT_TRUE(client_config.ok()) << client_config.error().message;

    testing::QuicLoopback loopback(server_config.value());
    auto pair = loopback.connect(client_config.value());
    // The space at the end closes the number, so a shorter code cannot match the start of a longer
    // one, as 12 would in 120.
    const std::string alert = "TLS alert " + std::to_string(c.alert) + " ";
    EXPECT_FALSE(pair.client.connection);
    // In TLS 1.3 the client completes its own part before the server has judged the client's
    // certificate, so looking at one end would not be enough.
    EXPECT_FALSE(pair.server.connection);
    EXPECT_NE(pair.client.error.find(alert), std::string::npos) << pair.client.error;
    EXPECT_NE(pair.server.error.find(alert), std::string::npos) << pair.server.error;
}

// Switches off the comparison of key and certificate at build time. With it on, a mismatched
// identity would already fail to build and no bad signature would ever be sent.
TlsOptions unchecked_key() {
    TlsOptions options;
    options.check_key_matches = false;
    return options;
}

// The alerts are those TLS defines: 116 when a required certificate is missing, 120 when no
// application protocol is shared and 51 when a signature does not verify. An empty protocol list
// ends with the same 120 as a foreign name, so offering nothing does not get a client around the
// negotiation. The last two rows mirror each other, so each side is shown to check the other's
// signature.
INSTANTIATE_TEST_SUITE_P(Refused,
                         RefusedHandshakes,
                         ::testing::Values(RefusedCase{"client_without_certificate",
                                                       testing::fresh_identity(),
                                                       TlsOptions{.present_certificate = false},
                                                       testing::fresh_identity(),
                                                       {},
                                                       116},
                                           RefusedCase{"client_offering_another_protocol",
                                                       testing::fresh_identity(),
                                                       TlsOptions{.alpn = {"other/1"}},
                                                       testing::fresh_identity(),
                                                       {},
                                                       120},
                                           RefusedCase{"client_offering_no_protocol",
                                                       testing::fresh_identity(),
                                                       TlsOptions{.alpn = {}},
                                                       testing::fresh_identity(),
                                                       {},
                                                       120},
                                           RefusedCase{"client_signing_with_another_key",
                                                       testing::mismatched_key_identity(),
                                                       unchecked_key(),
                                                       testing::fresh_identity(),
                                                       {},
                                                       51},
                                           RefusedCase{"server_signing_with_another_key",
                                                       testing::fresh_identity(),
                                                       {},
                                                       testing::mismatched_key_identity(),
                                                       unchecked_key(),
                                                       51}),
                         [](const auto& info) { return info.param.label; });

struct ProtocolCase {
    std::string label;
    // Both lists are in order of preference, and the server's order decides.
    std::vector<std::string> client;
    std::vector<std::string> server;
    // What both ends report once connected.
    std::string selected;
};
void PrintTo(const ProtocolCase& c, std::ostream* os) {
    *os << c.label;
}

class NegotiatedProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(NegotiatedProtocol, BothEndsAgreeOnTheServersFirstChoiceTheClientOffers) {
    const auto& c = GetParam();
    auto server_config = quic_server_config(testing::fresh_identity(), {.alpn = c.server});
    auto client_config = quic_client_config(testing::fresh_identity(), {.alpn = c.client});
    // One check for both, since these rows differ only in their protocol lists and neither side is
    // meant to fail.
    ASSERT_TRUE(server_config.ok() && client_config.ok());
    testing::QuicLoopback loopback(server_config.value());
    auto pair = loopback.connect(client_config.value());
    ASSERT_TRUE(pair.client.connection) << pair.client.error;
    ASSERT_TRUE(pair.server.connection) << pair.server.error;
    // Asked of both ends, because each goes on to choose its pairing messages by its own answer
    // and the two must not differ.
    EXPECT_EQ(pair.client.connection->application_protocol(), c.selected);
    EXPECT_EQ(pair.server.connection->application_protocol(), c.selected);
}

// Only the client_prefers_old row tells the two possible rules apart: by the server's order it
// gives velto/2, by the client's it would give velto/1. The last two rows leave a single protocol
// in common, so there the order has no effect.
INSTANTIATE_TEST_SUITE_P(
    Alpn,
    NegotiatedProtocol,
    ::testing::Values(
        ProtocolCase{"both_new", {"velto/2", "velto/1"}, {"velto/2", "velto/1"}, "velto/2"},
        // The server decides even when the client prefers the older one.
        ProtocolCase{
            "client_prefers_old", {"velto/1", "velto/2"}, {"velto/2", "velto/1"}, "velto/2"},
        ProtocolCase{"old_client", {"velto/1"}, {"velto/2", "velto/1"}, "velto/1"},
        ProtocolCase{"old_server", {"velto/2", "velto/1"}, {"velto/1"}, "velto/1"}),
    [](const auto& info) { return info.param.label; });

TEST(TlsConfig, ProductDefaultsOfferTheNewerProtocolFirst) {
    // Vector equality covers the order too. Swapped defaults would still connect, but two
    // up-to-date peers would then settle on the older protocol.
    EXPECT_EQ(TlsOptions{}.alpn, (std::vector<std::string>{"velto/2", "velto/1"}));
}

// The default options keep the key check on, so the identity that fails with alert 51 in the table
// above does not even get a configuration here, on either side.
TEST(TlsConfig, KeyNotBelongingToTheCertificateIsRefusedWhenBuilding) {
    const Identity identity = testing::mismatched_key_identity();
    EXPECT_FALSE(quic_client_config(identity).ok());
    EXPECT_FALSE(quic_server_config(identity).ok());
}

TEST(TlsConfig, UnreadableKeyOrCertificateIsRefusedWithGnutlsText) {
    // Each identity has a single damaged field, so the text of the error shows which one was
    // noticed.
    Identity bad_key = testing::fresh_identity();
    bad_key.key_der = "not a key";
    Identity bad_cert = testing::fresh_identity();
    bad_cert.cert_der = "not a certificate";
    // The damaged key goes through the server's builder and the damaged certificate through the
    // client's, so both report loading errors.
    auto key_result = quic_server_config(bad_key);
    auto cert_result = quic_client_config(bad_cert);
    ASSERT_FALSE(key_result.ok());
    ASSERT_FALSE(cert_result.ok());
    EXPECT_NE(key_result.error().message.find("bad private key"), std::string::npos);
    EXPECT_NE(cert_result.error().message.find("bad certificate"), std::string::npos);
}

// Sharing would tie the lifetime and later changes of one configuration to the other. The test
// looks first at the configuration objects and then at the credentials GnuTLS uses in a session of
// each.
TEST(TlsConfig, TwoConfigurationsFromOneIdentityAreIndependent) {
    const Identity identity = testing::fresh_identity();
    auto first = quic_server_config(identity);
    auto second = quic_server_config(identity);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.value().tls, second.value().tls);
    auto session_a = first.value().tls->new_session();
    auto session_b = second.value().tls->new_session();
    ASSERT_TRUE(session_a.ok() && session_b.ok());
    gnutls_credentials_type_t type = GNUTLS_CRD_CERTIFICATE;
    // Both start as null, so if neither lookup delivered anything the pointers would be equal and
    // the comparison would fail instead of passing by accident.
    void* credentials_a = nullptr;
    void* credentials_b = nullptr;
    // Hands back the pointer the session was given and not a copy, so different addresses mean
    // different credentials.
    gnutls_credentials_get(session_a.value(), type, &credentials_a);
    gnutls_credentials_get(session_b.value(), type, &credentials_b);
    EXPECT_NE(credentials_a, credentials_b);
    // The raw sessions have no owner that frees them, so the test does. GnuTLS sessions refer to
    // their credentials without copying them, so this has to happen while `first` and `second` are
    // alive.
    gnutls_deinit(session_a.value());
    gnutls_deinit(session_b.value());
}

} // namespace
} // namespace velto
