// Download, signature check and hand-over to the install script, against a loopback server.
#include "app/updater/release_signer.h"
#include "app/updater/test_bundle.h"
#include "app/updater/update_server.h"
#include "support/temp_dir.h"
#include "updater/install_script.h"
#include "updater/signature.h"
#include "updater/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velto::app {
namespace {

using testing::ReleaseSigner;
using testing::UpdateServer;

constexpr const char* kArchivePath = "/files/velto-127-linux-x86_64.tar.gz";

// An installed self-contained copy of build 126, a data directory, a signed build-127
// archive on the server, and fakes that record what the updater starts, opens and ends.
class ApplyUpdateTest : public ::testing::Test {
  protected:
    ApplyUpdateTest() {
        testing::writeTree(root(), testing::bundleTree(126, "old"));
        QMap<QString, QByteArray> next = testing::bundleTree(127, "new");
        // Incompressible filler, so the archive arrives in several chunks.
        QByteArray filler(256 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
        next.insert(QStringLiteral("Velto/lib/filler.bin"), filler);
        testing::writeTree(root() + QStringLiteral("/staging"), next);
        archive_ = testing::packArchive(root() + QStringLiteral("/staging"),
                                        root() + QStringLiteral("/next.tar.gz"));
    }

    QString root() const { return QString::fromStdString(dir_.path().string()); }
    QString installDir() const { return root() + QStringLiteral("/Velto"); }
    QString dataDir() const { return root() + QStringLiteral("/data"); }
    QString downloaded() const { return dataDir() + QStringLiteral("/velto-update-127.tar.gz"); }

    UpdateInfo offer(const QString& signature) const {
        UpdateInfo update;
        update.version = QStringLiteral("v1.27");
        update.build = 127;
        update.url = server_.base() + QLatin1String(kArchivePath);
        update.signature = signature;
        return update;
    }
    QString goodSignature() const { return signer_.sign(signedMessage(127, archive_)); }

    Updater makeUpdater(const QByteArray& key) {
        UpdaterDeps deps;
        deps.network = &network_;
        deps.baseUrl = server_.base();
        deps.releaseKey = key;
        deps.currentBuild = 126;
        deps.dataDir = dataDir();
        deps.executablePath = installDir() + QStringLiteral("/bin/velto");
        deps.processId = 4242;
        deps.startDetached = [this](const QString& program, const QStringList& arguments) {
            started_.append(QStringList{program} + arguments);
            return true;
        };
        deps.openUrl = [this](const QUrl& url) {
            opened_.append(url);
        };
        deps.exitProcess = [this](int status) {
            exits_.append(status);
        };
        return Updater(deps);
    }

    // Runs applyUpdate until it fails or asks to exit.
    void apply(Updater& updater, const UpdateInfo& update) {
        QObject receiver;
        updater.applyUpdate(
            update, &receiver, [this](double fraction) { progress_.append(fraction); },
            [this] { ++failed_; });
        ASSERT_TRUE(QTest::qWaitFor([this] { return failed_ > 0 || !exits_.isEmpty(); }, 30'000));
    }

    testing::TempDir dir_;
    UpdateServer server_;
    ReleaseSigner signer_;
    QNetworkAccessManager network_;
    QByteArray archive_;
    QList<QStringList> started_;
    QList<QUrl> opened_;
    QList<int> exits_;
    QList<double> progress_;
    int failed_ = 0;
};

TEST_F(ApplyUpdateTest, SignedArchiveIsHandedToTheInstallScriptAndTheProgramExits) {
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    const QString script = dataDir() + QStringLiteral("/velto-update.sh");
    EXPECT_EQ(started_, (QList<QStringList>{{QStringLiteral("bash"), script}}));
    EXPECT_EQ(exits_, QList<int>{0});
    EXPECT_EQ(failed_, 0);
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_EQ(testing::readFile(downloaded()), archive_);
    const QString text = QString::fromUtf8(testing::readFile(script));
    EXPECT_TRUE(text.contains(QStringLiteral("old_pid=4242\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("install_dir=") + shellQuote(installDir())));
    EXPECT_TRUE(text.contains(QStringLiteral("archive=") + shellQuote(downloaded())));
    EXPECT_TRUE(text.contains(QStringLiteral("build=127\n")));
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    // Progress rises through several values to the whole.
    ASSERT_GT(progress_.size(), 2);
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_GT(progress_.first(), 0.0);
    EXPECT_DOUBLE_EQ(progress_.last(), 1.0);
}

TEST_F(ApplyUpdateTest, UnknownLengthDownloadsWithoutProgress) {
    server_.route(kArchivePath, testing::served(archive_, false));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    EXPECT_EQ(exits_, QList<int>{0});
    EXPECT_EQ(testing::readFile(downloaded()), archive_);
    EXPECT_TRUE(progress_.isEmpty());
}

TEST_F(ApplyUpdateTest, HttpErrorOpensTheArchiveInTheBrowser) {
    server_.route(kArchivePath, testing::failing(404, "missing"));
    Updater updater = makeUpdater(signer_.publicKey());
    const UpdateInfo update = offer(goodSignature());

    apply(updater, update);

    EXPECT_EQ(failed_, 1);
    EXPECT_EQ(opened_, QList<QUrl>{QUrl(update.url)});
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(exits_.isEmpty());
    EXPECT_FALSE(QFile::exists(downloaded()));
}

TEST_F(ApplyUpdateTest, InstallOutsideASelfContainedCopyFallsBackToTheBrowser) {
    QFile::remove(installDir() + QStringLiteral("/velto-bundle.json"));
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());
    const UpdateInfo update = offer(goodSignature());

    apply(updater, update);

    EXPECT_EQ(failed_, 1);
    EXPECT_EQ(opened_, QList<QUrl>{QUrl(update.url)});
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(QFile::exists(downloaded()));
}

TEST_F(ApplyUpdateTest, DataDirectoryThatCannotHoldTheArchiveFallsBackToTheBrowser) {
    testing::writeTree(root(), {{QStringLiteral("data"), "a file, not a directory"}});
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());
    const UpdateInfo update = offer(goodSignature());

    apply(updater, update);

    EXPECT_EQ(failed_, 1);
    EXPECT_EQ(opened_, QList<QUrl>{QUrl(update.url)});
    EXPECT_TRUE(started_.isEmpty());
}

// How an archive can fail its signature check.
enum class Refusal { Missing, OtherBuild, Tampered, OtherKey, NoKeyConfigured };

std::string refusalName(Refusal refusal) {
    switch (refusal) {
    case Refusal::Missing:
        return "Missing";
    case Refusal::OtherBuild:
        return "OtherBuild";
    case Refusal::Tampered:
        return "Tampered";
    case Refusal::OtherKey:
        return "OtherKey";
    case Refusal::NoKeyConfigured:
        break;
    }
    return "NoKeyConfigured";
}

class RefusedArchive : public ApplyUpdateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedArchive, IsDeletedAndNeitherInstalledNorOpened) {
    QByteArray served = archive_;
    QString signature = goodSignature();
    QByteArray key = signer_.publicKey();
    switch (GetParam()) {
    case Refusal::Missing:
        signature.clear();
        break;
    case Refusal::OtherBuild:
        // A genuine older release offered as a newer one.
        signature = signer_.sign(signedMessage(126, archive_));
        break;
    case Refusal::Tampered:
        served[served.size() / 2] = static_cast<char>(served[served.size() / 2] ^ 1);
        break;
    case Refusal::OtherKey:
        signature = ReleaseSigner().sign(signedMessage(127, archive_));
        break;
    case Refusal::NoKeyConfigured:
        key.clear();
        break;
    }
    server_.route(kArchivePath, testing::served(served));
    Updater updater = makeUpdater(key);

    apply(updater, offer(signature));

    EXPECT_EQ(failed_, 1);
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(exits_.isEmpty());
    EXPECT_FALSE(QFile::exists(downloaded()));
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/velto-update.sh")));
    EXPECT_EQ(testing::readFile(installDir() + QStringLiteral("/tag")), "old");
}

INSTANTIATE_TEST_SUITE_P(Updater,
                         RefusedArchive,
                         ::testing::Values(Refusal::Missing,
                                           Refusal::OtherBuild,
                                           Refusal::Tampered,
                                           Refusal::OtherKey,
                                           Refusal::NoKeyConfigured),
                         [](const auto& info) { return refusalName(info.param); });

} // namespace
} // namespace velto::app
