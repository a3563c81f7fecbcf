// End to end with real releases: an installed copy made by scripts/release.sh is replaced by
// the next release served from a loopback server, and forged offers are refused. Building two
// releases takes long, so this runs only when VELTO_RELEASE_ROOT names the directory holding
// release-126/ and release-127/ (see scripts/release_check.sh).
#include "app/updater/test_bundle.h"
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
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace velto::app {
namespace {

constexpr const char* kArchiveName = "velto-127-linux-x86_64.tar.gz";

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
        tar.start(QStringLiteral("tar"),
                  {QStringLiteral("-xzf"),
                   release(126) + QStringLiteral("/dist/velto-126-linux-x86_64.tar.gz"),
                   QStringLiteral("-C"), root_ + QStringLiteral("/apps")});
        ASSERT_TRUE(tar.waitForFinished(60'000));
        ASSERT_EQ(tar.exitCode(), 0);
        ASSERT_EQ(reportedVersion(program()), QStringLiteral("Velto v1.26 (build 126)"));
    }

    void TearDown() override {
        for (const pid_t pid : running(program())) {
            ::kill(pid, SIGKILL);
        }
    }

    static QString release(int build) {
        return releaseRoot() + QStringLiteral("/release-") + QString::number(build);
    }
    QString program() const { return root_ + QStringLiteral("/apps/Velto/bin/velto"); }

    // Offers `archive` as build 127 with `signature`, runs check and install as the installed
    // copy would (its key, its paths), with a stand-in for the old process that the install
    // ends. True when the updater went as far as handing over to the install script.
    bool offerAndApply(const QByteArray& archive, const QString& signature) {
        server_.route(QStringLiteral("/downloads/") + QLatin1String(kArchiveName),
                      testing::served(archive));
        const QJsonObject manifest{
            {"build", 127},
            {"version", "v1.27"},
            {"platforms",
             QJsonObject{
                 {"linux", QJsonObject{{"url", server_.base() + QStringLiteral("/downloads/") +
                                                   QLatin1String(kArchiveName)},
                                       {"sig", signature}}}}}};
        server_.route(QStringLiteral("/downloads/velto-latest.json"),
                      testing::served(QJsonDocument(manifest).toJson()));

        testing::ChildProcess old({"sleep", "60"});
        bool exited = false;
        bool failed = false;
        UpdaterDeps deps;
        deps.network = &network_;
        deps.baseUrl = server_.base();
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
            ADD_FAILURE() << "no browser for a release";
        };
        deps.exitProcess = [&](int) {
            exited = true;
            old.send_signal(SIGTERM);
        };
        Updater updater(deps);

        QObject receiver;
        std::optional<UpdateInfo> update;
        bool answered = false;
        updater.checkUpdate(&receiver, [&](std::optional<UpdateInfo> found) {
            update = std::move(found);
            answered = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20'000));
        if (!update) {
            ADD_FAILURE() << "no update offered";
            return false;
        }
        updater.applyUpdate(
            *update, &receiver, [](double) {}, [&] { failed = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return exited || failed; }, 60'000));
        // The install script waits for the old process to be gone, zombie included.
        if (exited) {
            old.wait_exit(std::chrono::seconds(10));
        }
        return exited;
    }

    testing::TempDir dir_;
    QString root_;
    testing::UpdateServer server_;
    QNetworkAccessManager network_;
};

TEST_F(ReleaseUpdate, NextReleaseReplacesTheInstalledCopyAndStarts) {
    const QString dist = release(127) + QStringLiteral("/dist/");
    const QJsonObject manifest =
        QJsonDocument::fromJson(testing::readFile(dist + QStringLiteral("velto-latest.json")))
            .object();
    const QString signature =
        manifest.value("platforms").toObject().value("linux").toObject().value("sig").toString();

    ASSERT_TRUE(offerAndApply(testing::readFile(dist + QLatin1String(kArchiveName)), signature));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return reportedVersion(program()) == QStringLiteral("Velto v1.27 (build 127)"); },
        60'000));
    // The script started the program now in place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running(program()).isEmpty(); }, 30'000));
}

TEST_F(ReleaseUpdate, TamperedOrOlderArchiveIsRefused) {
    const QString dist = release(127) + QStringLiteral("/dist/");
    const QJsonObject manifest =
        QJsonDocument::fromJson(testing::readFile(dist + QStringLiteral("velto-latest.json")))
            .object();
    const QString signature =
        manifest.value("platforms").toObject().value("linux").toObject().value("sig").toString();
    QByteArray tampered = testing::readFile(dist + QLatin1String(kArchiveName));
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    EXPECT_FALSE(offerAndApply(tampered, signature));

    // A genuine build-126 release, offered with its own signature as build 127.
    const QJsonObject older =
        QJsonDocument::fromJson(
            testing::readFile(release(126) + QStringLiteral("/dist/velto-latest.json")))
            .object();
    EXPECT_FALSE(offerAndApply(
        testing::readFile(release(126) + QStringLiteral("/dist/velto-126-linux-x86_64.tar.gz")),
        older.value("platforms").toObject().value("linux").toObject().value("sig").toString()));

    EXPECT_EQ(reportedVersion(program()), QStringLiteral("Velto v1.26 (build 126)"));
}

} // namespace
} // namespace velto::app
