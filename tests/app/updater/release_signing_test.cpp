// scripts/sign_release.sh, as scripts/release.sh runs it, against the program's checks: the
// manifest and archive it signs with a fresh key are offered and installed.
#include "app/updater/test_bundle.h"
#include "app/updater/update_server.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

// Runs a program to its end; its standard output, or a failure of the test.
QByteArray run(const QString& program, const QStringList& arguments) {
    // A program that cannot start also makes waitForFinished return false. The checks are
    // non-fatal, so the caller continues with whatever output there was.
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

TEST(ReleaseSigning, ManifestAndArchiveSignedByTheScriptAreOfferedAndInstalled) {
    testing::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    const QString key = root + QStringLiteral("/key.pem");
    run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                    QStringLiteral("ed25519"), QStringLiteral("-out"), key});
    // The DER form of an Ed25519 public key is a 12-byte header followed by the raw key, 44 bytes
    // in all; the last 32 are what the updater takes.
    const QByteArray publicKey =
        run(QStringLiteral("openssl"),
            {QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
             QStringLiteral("-outform"), QStringLiteral("DER")})
            .right(32);
    testing::writeTree(root, testing::bundleTree(126, "old"));
    // bundleTree does not include the swap helper, so the installed copy gets it separately.
    testing::installSwapHelper(root + QStringLiteral("/Velto"));
    testing::writeTree(root + QStringLiteral("/staging"), testing::bundleTree(127, "new"));
    const QString archivePath = root + QStringLiteral("/velto-127-linux-x86_64.tar.gz");
    // The archive is written beside the staging directory, not inside it, so tar does not pack its
    // own output.
    const QByteArray archive = testing::packArchive(root + QStringLiteral("/staging"), archivePath);

    // The server has to exist before the script runs, because its address goes into the manifest
    // that the script signs.
    testing::UpdateServer server;
    const QString url = server.base() + QStringLiteral("/downloads/velto-127-linux-x86_64.tar.gz");
    // Notes that JSON must escape and the program must show as they are.
    const QString notes = QStringLiteral("Новое: \"кавычки\", \\, <b>теги</b>\nи строки");
    // VELTO_SOURCE_DIR must be set in the environment; without it the path would start at
    // /scripts.
    run(QString::fromUtf8(qgetenv("VELTO_SOURCE_DIR")) + QStringLiteral("/scripts/sign_release.sh"),
        {key, archivePath, QStringLiteral("127"), QStringLiteral("v1.27"), notes, url,
         root + QStringLiteral("/velto-latest.json")});
    server.route(QStringLiteral("/downloads/velto-latest.json"),
                 testing::served(testing::readFile(root + QStringLiteral("/velto-latest.json"))));
    server.route(QStringLiteral("/downloads/velto-127-linux-x86_64.tar.gz"),
                 testing::served(archive));

    QNetworkAccessManager network;
    bool exited = false;
    std::optional<UpdateFailure> failed;
    UpdaterDeps deps;
    deps.network = &network;
    deps.baseUrl = server.base();
    deps.releaseKey = publicKey;
    deps.currentBuild = 126;
    deps.dataDir = root + QStringLiteral("/data");
    deps.executablePath = root + QStringLiteral("/Velto/bin/velto");
    // Reports success without running anything, so the test ends where the updater hands over to
    // the install script.
    deps.startDetached = [](const QString&, const QStringList&) {
        return true;
    };
    deps.openUrl = [](const QUrl&) {
    };
    // Sets a flag only; really exiting would end the test program.
    deps.exitProcess = [&](int) {
        exited = true;
    };
    // The archive address is plain http on loopback, which a check refuses as insecure without
    // this setting.
    deps.allowLoopbackHttp = true;
    Updater updater(deps);

    QObject receiver;
    std::optional<UpdateCheck> found;
    updater.checkUpdate(&receiver, [&](const UpdateCheck& check) { found = check; });
    // Fatal, as is the next check, because the lines after them dereference found and its update.
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, 20'000));
    ASSERT_TRUE(found->update.has_value()) << "refused: " << found->refused.has_value();
    EXPECT_EQ(found->update->build, 127);
    EXPECT_EQ(found->update->version, QStringLiteral("v1.27"));
    // The quotes, backslash, tags and line break must survive the script's JSON escaping and the
    // updater's parsing unchanged.
    EXPECT_EQ(found->update->notes, notes);
    EXPECT_EQ(found->update->url, url);

    updater.applyUpdate(
        *found->update, &receiver, [](double) {},
        [&](const UpdateFailure& failure) { failed = failure; });
    // Waits for either outcome, so a failed install is reported at once and not after the full 30
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exited || failed.has_value(); }, 30'000));
    EXPECT_TRUE(exited);
    EXPECT_FALSE(failed.has_value());
}

} // namespace
} // namespace velto::app
