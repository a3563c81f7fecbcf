// End to end with real releases: an installed copy made by scripts/release.sh is replaced by
// the next release, whose signed manifest and archive are served as the script made them from
// a loopback https server at the address built into them; forged offers are refused. Building
// two releases takes long, so this runs only when VELTO_RELEASE_ROOT names the directory
// holding release-126/ and release-127/ (see scripts/release_check.sh).
#include "app/updater/test_bundle.h"
#include "app/updater/test_ca.h"
#include "app/updater/update_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "updater/release_key.h"
#include "updater/updater.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace velto::app {
namespace {

QString releaseRoot() {
    return qEnvironmentVariable("VELTO_RELEASE_ROOT");
}

// What `velto --version` of the installed copy says.
QString reportedVersion(const QString& program) {
    QProcess velto;
    velto.start(program, {QStringLiteral("--version")});
    if (!velto.waitForFinished(30'000)) {
        return {};
    }
    return QString::fromUtf8(velto.readAllStandardOutput()).trimmed();
}

// Processes running `program`, found through /proc.
QList<pid_t> running(const QString& program) {
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (number && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program) {
            found.append(pid);
        }
    }
    return found;
}

class ReleaseUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        if (releaseRoot().isEmpty()) {
            GTEST_SKIP() << "VELTO_RELEASE_ROOT is not set";
        }
        root_ = QString::fromStdString(dir_.path().string());
        // The programs the script starts get a home of their own.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = root_ + QStringLiteral("/env/") + QLatin1String(name);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
            qputenv(name, path.toUtf8());
        }
        // The first copy, installed as the README says: unpacked where the user owns.
        QDir().mkpath(root_ + QStringLiteral("/apps"));
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive(126),
                                          QStringLiteral("-C"), root_ + QStringLiteral("/apps")});
        ASSERT_TRUE(tar.waitForFinished(60'000));
        ASSERT_EQ(tar.exitCode(), 0);
        ASSERT_EQ(reportedVersion(program()), QStringLiteral("Velto v1.26 (build 126)"));

        // The release names its archive under the address built into it: serve there.
        const QJsonObject manifest =
            QJsonDocument::fromJson(QJsonDocument::fromJson(testing::readFile(manifestPath(127)))
                                        .object()
                                        .value("manifest")
                                        .toString()
                                        .toUtf8())
                .object();
        archiveUrl_ = QUrl(manifest.value("platforms")
                               .toObject()
                               .value("linux")
                               .toObject()
                               .value("url")
                               .toString());
        ASSERT_EQ(archiveUrl_.scheme(), QStringLiteral("https"));
        ASSERT_EQ(archiveUrl_.host(), QStringLiteral("127.0.0.1"));
        ca_ = std::make_unique<testing::TestCa>();
        server_ = std::make_unique<testing::UpdateServer>(ca_->serverCert(), ca_->serverKey(),
                                                          archiveUrl_.port());
    }

    void TearDown() override {
        for (const pid_t pid : running(program())) {
            ::kill(pid, SIGKILL);
        }
    }

    static QString release(int build) {
        return releaseRoot() + QStringLiteral("/release-") + QString::number(build);
    }
    static QString archive(int build) {
        return release(build) + QStringLiteral("/dist/velto-%1-linux-x86_64.tar.gz").arg(build);
    }
    static QString manifestPath(int build) {
        return release(build) + QStringLiteral("/dist/velto-latest.json");
    }
    QString program() const { return root_ + QStringLiteral("/apps/Velto/bin/velto"); }

    // Serves `manifest` as the manifest and `archive` at the address it names, runs check and
    // install as the installed copy would (its key, its paths), with a stand-in for the old
    // process that the install ends. True when the updater went as far as handing over to the
    // install script; `failure` gets the reason otherwise.
    bool offerAndApply(const QByteArray& manifest,
                       const QByteArray& archive,
                       std::optional<UpdateFailure>* failure = nullptr) {
        server_->route(QStringLiteral("/downloads/velto-latest.json"), testing::served(manifest));
        server_->route(archiveUrl_.path(), testing::served(archive));

        testing::ChildProcess old({"sleep", "60"});
        bool exited = false;
        std::optional<UpdateFailure> failed;
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificates(QSslCertificate::fromPath(ca_->caCert(), QSsl::Pem));
        UpdaterDeps deps;
        deps.network = &network_;
        deps.baseUrl = server_->base();
        deps.releaseKey = parseReleaseKey(
            testing::readFile(release(126) + QStringLiteral("/release-public-key")));
        deps.currentBuild = 126;
        deps.dataDir = root_ + QStringLiteral("/env/XDG_DATA_HOME/velto");
        deps.executablePath = program();
        deps.processId = old.pid();
        deps.startDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
        deps.openUrl = [](const QUrl&) {
        };
        deps.exitProcess = [&](int) {
            exited = true;
            old.send_signal(SIGTERM);
        };
        deps.ssl = trusting;
        Updater updater(deps);

        QObject receiver;
        UpdateCheck found;
        bool answered = false;
        updater.checkUpdate(&receiver, [&](const UpdateCheck& check) {
            found = check;
            answered = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20'000));
        if (!found.update) {
            ADD_FAILURE() << "no update offered" << (found.refused ? ": manifest refused" : "");
            return false;
        }
        updater.applyUpdate(
            *found.update, &receiver, [](double) {},
            [&](const UpdateFailure& reason) { failed = reason; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return exited || failed.has_value(); }, 60'000));
        // The install script waits for the old process to be gone, zombie included.
        if (exited) {
            old.wait_exit(std::chrono::seconds(10));
        }
        if (failure != nullptr) {
            *failure = failed;
        }
        return exited;
    }

    testing::TempDir dir_;
    QString root_;
    std::unique_ptr<testing::TestCa> ca_;
    QUrl archiveUrl_;
    std::unique_ptr<testing::UpdateServer> server_;
    QNetworkAccessManager network_;
};

TEST_F(ReleaseUpdate, NextReleaseReplacesTheInstalledCopyAndStarts) {
    ASSERT_TRUE(
        offerAndApply(testing::readFile(manifestPath(127)), testing::readFile(archive(127))));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return reportedVersion(program()) == QStringLiteral("Velto v1.27 (build 127)"); },
        60'000));
    // The helper started the program now in place, and nothing of the previous copy is left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running(program()).isEmpty(); }, 30'000));
    EXPECT_EQ(QDir(root_ + QStringLiteral("/apps"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Velto")});
}

TEST_F(ReleaseUpdate, TamperedOrOlderArchiveIsRefused) {
    QByteArray tampered = testing::readFile(archive(127));
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    std::optional<UpdateFailure> failure;
    EXPECT_FALSE(offerAndApply(testing::readFile(manifestPath(127)), tampered, &failure));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, UpdateFailure::Reason::Signature);

    // A genuine build-126 archive where the manifest offers build 127.
    failure.reset();
    EXPECT_FALSE(offerAndApply(testing::readFile(manifestPath(127)),
                               testing::readFile(archive(126)), &failure));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, UpdateFailure::Reason::Signature);

    EXPECT_EQ(reportedVersion(program()), QStringLiteral("Velto v1.26 (build 126)"));
}

} // namespace
} // namespace velto::app
