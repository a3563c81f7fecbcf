// The manifest check against a loopback download server.
#include "app/updater/update_server.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::UpdateServer;

constexpr const char* kManifestPath = "/downloads/velto-latest.json";

// Runs one check and waits for its answer; fails the test when none comes.
std::optional<UpdateInfo> check(Updater& updater) {
    QObject receiver;
    bool answered = false;
    std::optional<UpdateInfo> result;
    updater.checkUpdate(&receiver, [&](std::optional<UpdateInfo> update) {
        answered = true;
        result = std::move(update);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20'000));
    return result;
}

UpdaterDeps depsFor(QNetworkAccessManager& network, const QString& base) {
    UpdaterDeps deps;
    deps.network = &network;
    deps.baseUrl = base;
    deps.currentBuild = 126;
    return deps;
}

struct ManifestCase {
    const char* name;
    int status;
    QByteArray body;
    // 0: no update expected.
    int build;
    const char* version;
};

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTable, CheckYieldsTheNewerLinuxBuildOrNothing) {
    const ManifestCase& c = GetParam();
    UpdateServer server;
    server.route(kManifestPath,
                 c.status == 200 ? testing::served(c.body) : testing::failing(c.status, c.body));
    QNetworkAccessManager network;
    Updater updater(depsFor(network, server.base()));

    const std::optional<UpdateInfo> update = check(updater);

    if (c.build == 0) {
        EXPECT_FALSE(update.has_value());
        return;
    }
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->build, c.build);
    EXPECT_EQ(update->version, QString::fromUtf8(c.version));
    EXPECT_EQ(update->url, QStringLiteral("https://example.invalid/velto-127.tar.gz"));
}

const QByteArray kLinux =
    R"("platforms":{"linux":{"url":"https://example.invalid/velto-127.tar.gz","sig":"c2ln"}})";

INSTANTIATE_TEST_SUITE_P(
    Updater,
    ManifestTable,
    ::testing::Values(
        ManifestCase{"SameBuild", 200, R"({"build":126,)" + kLinux + "}", 0, ""},
        ManifestCase{"NewerWithoutVersion", 200, R"({"build":127,)" + kLinux + "}", 127, "v127"},
        ManifestCase{"VersionAndFraction", 200,
                     R"({"build":127.9,"version":"v1.27","notes":"Новое",)" + kLinux + "}", 127,
                     "v1.27"},
        ManifestCase{"BuildIsText", 200, R"({"build":"127",)" + kLinux + "}", 0, ""},
        ManifestCase{"PlatformsNotObject", 200, R"({"build":127,"platforms":"linux"})", 0, ""},
        ManifestCase{
            "NoLinuxEntry", 200,
            R"({"build":127,"platforms":{"macos":{"url":"https://example.invalid/a.zip"}}})", 0,
            ""},
        ManifestCase{"NullUrl", 200, R"({"build":127,"platforms":{"linux":{"url":null}}})", 0, ""},
        ManifestCase{"LocalFileUrl", 200,
                     R"({"build":127,"platforms":{"linux":{"url":"file:///etc/passwd"}}})", 0, ""},
        ManifestCase{"NotUtf8", 200, "{\"build\":127,\"notes\":\"\xff\xfe\"," + kLinux + "}", 0,
                     ""},
        ManifestCase{"NotAnObject", 200, "[{\"build\":127," + kLinux + "}]", 0, ""},
        ManifestCase{"Oversized", 200,
                     R"({"build":127,)" + kLinux + QByteArray(2 * 1024 * 1024, ' ') + "}", 0, ""},
        ManifestCase{"NotFound", 404, R"({"build":127,)" + kLinux + "}", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, RedirectIsFollowed) {
    UpdateServer server;
    server.route(kManifestPath, testing::redirect(QStringLiteral("/moved.json")));
    server.route(QStringLiteral("/moved.json"), testing::served(R"({"build":128,)" + kLinux + "}"));
    QNetworkAccessManager network;
    Updater updater(depsFor(network, server.base()));

    const std::optional<UpdateInfo> update = check(updater);

    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->build, 128);
}

TEST(UpdateCheck, EachCheckSendsAFreshQuery) {
    UpdateServer server;
    QNetworkAccessManager network;
    Updater updater(depsFor(network, server.base()));

    check(updater);
    check(updater);

    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].startsWith(QStringLiteral("/downloads/velto-latest.json?_=")));
    EXPECT_TRUE(requests[1].startsWith(QStringLiteral("/downloads/velto-latest.json?_=")));
    EXPECT_NE(requests[0], requests[1]);
}

TEST(UpdateCheck, NoServerConfiguredFindsNothing) {
    QNetworkAccessManager network;
    Updater updater(depsFor(network, QString()));

    EXPECT_FALSE(check(updater).has_value());
}

// A test certificate authority and a server certificate for 127.0.0.1, made with openssl.
class TestCa {
  public:
    TestCa() {
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
             "/CN=Velto Test CA"});
        run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
        QFile ext(path("ext.cnf"));
        EXPECT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
             path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2",
             "-extfile", path("ext.cnf")});
    }

    QString path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }

  private:
    static void run(const QStringList& arguments) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        ASSERT_TRUE(openssl.waitForFinished(30'000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }

    testing::TempDir dir_;
};

TEST(UpdateCheck, HttpsServerIsTrustedOnlyThroughTheGivenAuthority) {
    TestCa ca;
    UpdateServer server(ca.path("server.pem"), ca.path("server.key"));
    server.route(kManifestPath, testing::served(R"({"build":127,)" + kLinux + "}"));
    ASSERT_TRUE(server.base().startsWith(QStringLiteral("https://")));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(ca.path("ca.pem"), QSsl::Pem));
    QNetworkAccessManager trustingNetwork;
    UpdaterDeps deps = depsFor(trustingNetwork, server.base());
    deps.ssl = trusting;
    Updater updater(deps);
    // One client per TLS configuration: a client reuses its connections whatever the next
    // request's configuration.
    QNetworkAccessManager plainNetwork;
    Updater untrusting(depsFor(plainNetwork, server.base()));

    const std::optional<UpdateInfo> update = check(updater);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->build, 127);
    EXPECT_FALSE(check(untrusting).has_value());
}

} // namespace
} // namespace velto::app
