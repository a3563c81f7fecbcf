// The manifest check against a loopback download server: only a manifest signed by the release
// key, not older than one already seen, offers anything.
#include "app/updater/release_signer.h"
#include "app/updater/test_ca.h"
#include "app/updater/update_server.h"
#include "support/temp_dir.h"
#include "updater/signature.h"
#include "updater/updater.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::ReleaseSigner;
using testing::UpdateServer;

// Routes are registered without a query, although each check adds one to its request.
constexpr const char* kManifestPath = "/downloads/velto-latest.json";

// Runs one check and waits for its answer; fails the test when none comes.
UpdateCheck check(Updater& updater) {
    // Stays as constructed when no answer comes, so the caller then sees neither an update nor a
    // refusal, next to the failure recorded below.
    QObject receiver;
    bool answered = false;
    UpdateCheck result;
    updater.checkUpdate(&receiver, [&](const UpdateCheck& found) {
        answered = true;
        result = found;
    });
    // qWaitFor runs the event loop, which the network reply needs in order to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20'000));
    return result;
}

// Leaves dataDir, ssl and allowLoopbackHttp at their defaults; tests that depend on one of them
// set it on the returned value before building the Updater.
UpdaterDeps depsFor(QNetworkAccessManager& network, const QString& base, const QByteArray& key) {
    UpdaterDeps deps;
    deps.network = &network;
    deps.baseUrl = base;
    deps.releaseKey = key;
    deps.currentBuild = 126;
    // A check never opens anything, whatever the manifest says.
    deps.openUrl = [](const QUrl& url) {
        ADD_FAILURE() << "opened " << url.toString().toStdString();
    };
    return deps;
}

// A check passes the address and signature on without fetching the archive, so neither has to be
// real. Names under .invalid are reserved and never resolve.
const QByteArray kLinux =
    R"("platforms":{"linux":{"url":"https://example.invalid/velto-127.tar.gz","sig":"c2ln"}})";

// A signed manifest text offering `build` made at `made`, with the Linux entry `linux`.
QByteArray manifestText(int build, qint64 made, const QByteArray& linux = kLinux) {
    // For example, manifestText(127, 1000) gives {"build":127,"made":1000,"platforms":{...}}.
    // `linux` is pasted in as a whole "platforms" member, so a case can pass a malformed one.
    return "{\"build\":" + QByteArray::number(build) + ",\"made\":" + QByteArray::number(made) +
           "," + linux + "}";
}

// How the server's answer is made from a case's text.
enum class Served { Signed, AsIs };

struct ManifestCase {
    const char* name;
    // Any status but 200 is sent with the same body, so a case can show that a good manifest does
    // not count when the status is an error.
    int status;
    QByteArray text;
    Served served;
    // 0: no update expected.
    int build;
    // Compared only when an update is expected, so cases with build 0 leave it empty.
    const char* version;
    // Empty both for an offered update and for a manifest that is passed over quietly; set when
    // the check reports a refusal.
    std::optional<ManifestRefusal> refused;
};

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTable, CheckYieldsTheNewerLinuxBuildOrNothing) {
    const ManifestCase& c = GetParam();
    ReleaseSigner signer;
    // AsIs sends the bare text, without the envelope that would carry a signature.
    const QByteArray body = c.served == Served::Signed ? signer.signManifest(c.text) : c.text;
    UpdateServer server;
    server.route(kManifestPath,
                 c.status == 200 ? testing::served(body) : testing::failing(c.status, body));
    QNetworkAccessManager network;
    Updater updater(depsFor(network, server.base(), signer.publicKey()));

    const UpdateCheck found = check(updater);

    // Stands before the early return, so it also covers the cases that expect no update.
    EXPECT_EQ(found.refused, c.refused);
    if (c.build == 0) {
        EXPECT_FALSE(found.update.has_value());
        return;
    }
    ASSERT_TRUE(found.update.has_value());
    EXPECT_EQ(found.update->build, c.build);
    EXPECT_EQ(found.update->version, QString::fromUtf8(c.version));
    EXPECT_EQ(found.update->url, QStringLiteral("https://example.invalid/velto-127.tar.gz"));
    // The archive's signature is handed on exactly as the manifest gives it; checking it is not
    // part of this step.
    EXPECT_EQ(found.update->signature, QStringLiteral("c2ln"));
}

// Correctly signed manifests with a missing or mistyped field yield nothing and no refusal, while
// an http or file address is refused as insecure and a body without a valid signature as
// unverified. A build of 127.9 is cut to 127, not rounded, and a missing version is filled in from
// the build as "v127". The oversized case is validly signed but padded with 2 MiB of spaces; like
// the 404 it ends as nothing found, not as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Updater,
    ManifestTable,
    ::testing::Values(
        ManifestCase{"SameBuild", 200, manifestText(126, 1000), Served::Signed, 0, "", {}},
        ManifestCase{
            "NewerWithoutVersion", 200, manifestText(127, 1000), Served::Signed, 127, "v127", {}},
        ManifestCase{"VersionAndFraction",
                     200,
                     R"({"build":127.9,"made":1000,"version":"v1.27","notes":"Новое",)" + kLinux +
                         "}",
                     Served::Signed,
                     127,
                     "v1.27",
                     {}},
        ManifestCase{"BuildIsText",
                     200,
                     R"({"build":"127","made":1000,)" + kLinux + "}",
                     Served::Signed,
                     0,
                     "",
                     {}},
        ManifestCase{
            "NoTimeMade", 200, R"({"build":127,)" + kLinux + "}", Served::Signed, 0, "", {}},
        ManifestCase{"PlatformsNotObject",
                     200,
                     R"({"build":127,"made":1000,"platforms":"linux"})",
                     Served::Signed,
                     0,
                     "",
                     {}},
        ManifestCase{
            "NoLinuxEntry",
            200,
            manifestText(127, 1000, R"("platforms":{"macos":{"url":"https://example.invalid/a"}})"),
            Served::Signed,
            0,
            "",
            {}},
        ManifestCase{"NullUrl",
                     200,
                     manifestText(127, 1000, R"("platforms":{"linux":{"url":null}})"),
                     Served::Signed,
                     0,
                     "",
                     {}},
        ManifestCase{
            "HttpUrl", 200,
            manifestText(127, 1000, R"("platforms":{"linux":{"url":"http://example.invalid/a"}})"),
            Served::Signed, 0, "", ManifestRefusal::InsecureAddress},
        ManifestCase{
            "LocalFileUrl", 200,
            manifestText(127, 1000, R"("platforms":{"linux":{"url":"file:///etc/passwd"}})"),
            Served::Signed, 0, "", ManifestRefusal::InsecureAddress},
        ManifestCase{"Unsigned", 200, manifestText(127, 1000), Served::AsIs, 0, "",
                     ManifestRefusal::Unverified},
        ManifestCase{"NotUtf8", 200, "{\"manifest\":\"\xff\xfe\",\"sig\":\"\"}", Served::AsIs, 0,
                     "", ManifestRefusal::Unverified},
        ManifestCase{"NotAnObject", 200, "[" + manifestText(127, 1000) + "]", Served::AsIs, 0, "",
                     ManifestRefusal::Unverified},
        ManifestCase{"Oversized",
                     200,
                     manifestText(127, 1000) + QByteArray(2 * 1024 * 1024, ' '),
                     Served::Signed,
                     0,
                     "",
                     {}},
        ManifestCase{"NotFound", 404, manifestText(127, 1000), Served::Signed, 0, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// How a served manifest can fail its signature check.
enum class Forgery { Tampered, OtherKey, SignatureOfTheArchiveKind, NoKeyConfigured };

class ForgedManifest : public ::testing::TestWithParam<Forgery> {};

TEST_P(ForgedManifest, OffersNothingAndSaysItWasRefused) {
    ReleaseSigner signer;
    const QByteArray text = manifestText(127, 1000);
    // Each case starts from a genuine envelope and key and spoils one thing, so the refusal can be
    // traced to that.
    QJsonObject envelope = QJsonDocument::fromJson(signer.signManifest(text)).object();
    QByteArray key = signer.publicKey();
    switch (GetParam()) {
    case Forgery::Tampered:
        // The signature still belongs to the text for build 127, while the text now offers 128.
        envelope["manifest"] = QString::fromUtf8(manifestText(128, 1000));
        break;
    case Forgery::OtherKey:
        // The right message signed by the wrong key: the temporary signer makes a key pair of its
        // own.
        envelope["sig"] = ReleaseSigner().sign(manifestMessage(text));
        break;
    case Forgery::SignatureOfTheArchiveKind:
        // Signed by the release key, but not as a manifest.
        envelope["sig"] = signer.sign(text);
        break;
    case Forgery::NoKeyConfigured:
        // The envelope stays genuine here; without a key to check against it must be refused, not
        // accepted unchecked.
        key.clear();
        break;
    }
    UpdateServer server;
    server.route(kManifestPath, testing::served(QJsonDocument(envelope).toJson()));
    QNetworkAccessManager network;
    testing::TempDir data;
    UpdaterDeps deps = depsFor(network, server.base(), key);
    // An existing directory, so the missing update-seen.json below cannot be put down to having
    // nowhere to write it.
    deps.dataDir = QString::fromStdString(data.path().string());
    Updater updater(deps);

    const UpdateCheck found = check(updater);

    EXPECT_FALSE(found.update.has_value());
    EXPECT_EQ(found.refused, ManifestRefusal::Unverified);
    // Nothing unverified counts as seen.
    EXPECT_FALSE(QFile::exists(deps.dataDir + QStringLiteral("/update-seen.json")));
}

INSTANTIATE_TEST_SUITE_P(Updater,
                         ForgedManifest,
                         ::testing::Values(Forgery::Tampered,
                                           Forgery::OtherKey,
                                           Forgery::SignatureOfTheArchiveKind,
                                           Forgery::NoKeyConfigured),
                         [](const auto& info) {
                             // There is no default label, so compilers can warn when a new Forgery
                             // value lacks a case. Such a value would also get the name
                             // "NoKeyConfigured", and test names within a suite must be unique.
                             switch (info.param) {
                             case Forgery::Tampered:
                                 return "Tampered";
                             case Forgery::OtherKey:
                                 return "OtherKey";
                             case Forgery::SignatureOfTheArchiveKind:
                                 return "SignatureOfTheArchiveKind";
                             case Forgery::NoKeyConfigured:
                                 break;
                             }
                             return "NoKeyConfigured";
                         });

TEST(UpdateCheck, OlderSignedManifestIsRefusedAfterANewerOneWasSeen) {
    ReleaseSigner signer;
    UpdateServer server;
    QNetworkAccessManager network;
    testing::TempDir data;
    UpdaterDeps deps = depsFor(network, server.base(), signer.publicKey());
    // Not there yet, as on a first start.
    deps.dataDir = QString::fromStdString(data.path().string()) + QStringLiteral("/velto");

    // Build 128 is published; a later start of the program is then offered build 127 again,
    // with its genuine signature.
    server.route(kManifestPath, testing::served(signer.signManifest(manifestText(128, 2000))));
    {
        // The inner block destroys this Updater before the next is made, so what the second one
        // knows of build 128 can only come from dataDir.
        Updater updater(deps);
        ASSERT_TRUE(check(updater).update.has_value());
    }
    // Older in both build (127 after 128) and time made (1000 after 2000), yet still newer than
    // the running build 126. Without the record of what was seen it would be offered.
    server.route(kManifestPath, testing::served(signer.signManifest(manifestText(127, 1000))));
    Updater restarted(deps);
    const UpdateCheck replayed = check(restarted);
    EXPECT_FALSE(replayed.update.has_value());
    EXPECT_EQ(replayed.refused, ManifestRefusal::Replayed);

    // The newest stays the one to beat; a newer one is believed again.
    server.route(kManifestPath, testing::served(signer.signManifest(manifestText(129, 3000))));
    // Uses the Updater that has just refused the replay, which shows that a refusal does not block
    // later checks.
    const UpdateCheck next = check(restarted);
    ASSERT_TRUE(next.update.has_value());
    EXPECT_EQ(next.update->build, 129);
}

TEST(UpdateCheck, PlainHttpArchiveOnLoopbackOnlyWithTheTestSetting) {
    ReleaseSigner signer;
    UpdateServer server;
    // Puts the test server's own http address in as the archive address. The manifest itself comes
    // over the same plain http in both checks, so the setting decides about the archive address
    // alone.
    const QByteArray loopback =
        R"("platforms":{"linux":{"url":")" + server.base().toUtf8() + R"(/a.tar.gz"}})";
    server.route(kManifestPath,
                 testing::served(signer.signManifest(manifestText(127, 1000, loopback))));
    QNetworkAccessManager network;
    UpdaterDeps deps = depsFor(network, server.base(), signer.publicKey());
    // Built before the setting is changed, yet checked afterwards: the expectations below hold
    // only if each Updater keeps the settings it was constructed with.
    Updater strict(deps);
    deps.allowLoopbackHttp = true;
    Updater permissive(deps);

    EXPECT_EQ(check(strict).refused, ManifestRefusal::InsecureAddress);
    EXPECT_TRUE(check(permissive).update.has_value());
}

TEST(UpdateCheck, RedirectIsFollowed) {
    ReleaseSigner signer;
    UpdateServer server;
    // The target is a path without a host, so the client has to resolve it against the address it
    // first asked for.
    server.route(kManifestPath, testing::redirect(QStringLiteral("/moved.json")));
    server.route(QStringLiteral("/moved.json"),
                 testing::served(signer.signManifest(manifestText(128, 1000))));
    QNetworkAccessManager network;
    Updater updater(depsFor(network, server.base(), signer.publicKey()));

    const UpdateCheck found = check(updater);

    ASSERT_TRUE(found.update.has_value());
    EXPECT_EQ(found.update->build, 128);
}

TEST(UpdateCheck, EachCheckSendsAFreshQuery) {
    UpdateServer server;
    QNetworkAccessManager network;
    // No route is set and no key given, because only the requests that reach the server matter
    // here; the answers are ignored.
    Updater updater(depsFor(network, server.base(), {}));

    check(updater);
    check(updater);

    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The query differs from check to check, so a cache on the way cannot answer with an earlier
    // manifest. The path before it stays the same.
    EXPECT_TRUE(requests[0].startsWith(QStringLiteral("/downloads/velto-latest.json?_=")));
    EXPECT_TRUE(requests[1].startsWith(QStringLiteral("/downloads/velto-latest.json?_=")));
    EXPECT_NE(requests[0], requests[1]);
}

TEST(UpdateCheck, NoServerConfiguredFindsNothing) {
    QNetworkAccessManager network;
    // With an empty base address the callback must still be called, or check() would record a
    // failure; the answer is empty and not a refusal.
    Updater updater(depsFor(network, QString(), {}));

    const UpdateCheck found = check(updater);
    EXPECT_FALSE(found.update.has_value());
    EXPECT_FALSE(found.refused.has_value());
}

TEST(UpdateCheck, HttpsServerIsTrustedOnlyThroughTheGivenAuthority) {
    testing::TestCa ca;
    ReleaseSigner signer;
    UpdateServer server(ca.serverCert(), ca.serverKey());
    server.route(kManifestPath, testing::served(signer.signManifest(manifestText(127, 1000))));
    // Makes sure TLS is really in use; over plain http the check without the authority would
    // succeed as well.
    ASSERT_TRUE(server.base().startsWith(QStringLiteral("https://")));

    // Starts from the default configuration, so the test authority is added to the usual ones and
    // does not replace them.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(ca.caCert(), QSsl::Pem));
    QNetworkAccessManager trustingNetwork;
    UpdaterDeps deps = depsFor(trustingNetwork, server.base(), signer.publicKey());
    deps.ssl = trusting;
    Updater updater(deps);
    // One client per TLS configuration: a client reuses its connections whatever the next
    // request's configuration.
    QNetworkAccessManager plainNetwork;
    // Same server, manifest and release key as above; just the added authority is missing, so a
    // valid manifest signature does not make up for an untrusted connection.
    Updater untrusting(depsFor(plainNetwork, server.base(), signer.publicKey()));

    const UpdateCheck found = check(updater);
    ASSERT_TRUE(found.update.has_value());
    EXPECT_EQ(found.update->build, 127);
    EXPECT_FALSE(check(untrusting).update.has_value());
}

} // namespace
} // namespace velto::app
