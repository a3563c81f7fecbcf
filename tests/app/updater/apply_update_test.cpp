// Download, signature check and hand-over to the install script, against a loopback server.
#include "app/updater/release_signer.h"
#include "app/updater/test_bundle.h"
#include "app/updater/update_server.h"
#include "support/temp_dir.h"
#include "updater/bundle.h"
#include "updater/install_script.h"
#include "updater/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace velto::app {
namespace {

using testing::ReleaseSigner;
using testing::UpdateServer;

// The same path is used for the server's route and the offered URL, so the two cannot drift apart.
constexpr const char* kArchivePath = "/files/velto-127-linux-x86_64.tar.gz";

// The process's peak resident memory so far, in KiB.
qint64 peakMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        // -1 tells the caller that no figure could be read.
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // For a line such as "VmHWM:   20480 kB", mid(6) drops the label, trimming leaves
            // "20480 kB", and the first part gives 20480.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// An installed self-contained copy of build 126 (with its velto-swap), a data directory, a
// signed build-127 archive on the server, and fakes that record what the updater starts, opens
// and ends.
class ApplyUpdateTest : public ::testing::Test {
  protected:
    ApplyUpdateTest() {
        // Build 126 tagged "old" goes to the install directory, while build 127 tagged "new" is
        // only staged and packed. The tag file therefore tells later which copy is in place.
        testing::writeTree(root(), testing::bundleTree(126, "old"));
        testing::installSwapHelper(installDir());
        QMap<QString, QByteArray> next = testing::bundleTree(127, "new");
        // Incompressible filler, so the archive arrives in several chunks.
        QByteArray filler(256 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run. The 262144 bytes are filled as 65536
        // four-byte values, so the buffer size must stay a multiple of four.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
        next.insert(QStringLiteral("Velto/lib/filler.bin"), filler);
        testing::writeTree(root() + QStringLiteral("/staging"), next);
        archive_ = testing::packArchive(root() + QStringLiteral("/staging"),
                                        root() + QStringLiteral("/next.tar.gz"));
    }

    QString root() const { return QString::fromStdString(dir_.path().string()); }
    QString installDir() const { return root() + QStringLiteral("/Velto"); }
    QString dataDir() const { return root() + QStringLiteral("/data"); }
    // The build number is part of the file name, so this path matches only an offer of build 127.
    QString downloaded() const { return dataDir() + QStringLiteral("/velto-update-127.tar.gz"); }

    UpdateInfo offer(const QString& signature) const {
        UpdateInfo update;
        update.version = QStringLiteral("v1.27");
        update.build = 127;
        update.url = server_.base() + QLatin1String(kArchivePath);
        update.signature = signature;
        return update;
    }
    // The signature is made over the build number as well as the archive, which is what lets a
    // test sign the same bytes for another build.
    QString goodSignature() const { return signer_.signArchive(127, archive_); }

    // Copies the fixture's settings into the dependencies at this moment, so a test that changes
    // allowLoopbackHttp_ must do so before calling it.
    Updater makeUpdater(const QByteArray& key, qint64 maxArchiveSize = kMaxArchiveSize) {
        UpdaterDeps deps;
        deps.network = &network_;
        deps.baseUrl = server_.base();
        deps.releaseKey = key;
        deps.currentBuild = 126;
        deps.dataDir = dataDir();
        deps.executablePath = installDir() + QStringLiteral("/bin/velto");
        // An arbitrary number that the success test looks for in the script as old_pid=4242.
        deps.processId = 4242;
        // Only records the command and reports success, so no script runs in these tests.
        deps.startDetached = [this](const QString& program, const QStringList& arguments) {
            started_.append(QStringList{program} + arguments);
            return true;
        };
        deps.openUrl = [this](const QUrl& url) {
            opened_.append(url);
        };
        // Records the status and returns, so unlike a real exit the code after the call goes on
        // running in the test process.
        deps.exitProcess = [this](int status) {
            exits_.append(status);
        };
        deps.maxArchiveSize = maxArchiveSize;
        deps.allowLoopbackHttp = allowLoopbackHttp_;
        return Updater(deps);
    }

    // Runs applyUpdate until it fails or asks to exit.
    void apply(Updater& updater, const UpdateInfo& update) {
        // Lives only for this call, which is long enough because the wait below ends at the first
        // failure or exit request.
        QObject receiver;
        updater.applyUpdate(
            update, &receiver, [this](double fraction) { progress_.append(fraction); },
            [this](const UpdateFailure& failure) { failures_.append(failure); });
        // Runs the event loop for up to a minute so that network replies can arrive. A timeout is
        // a fatal failure that leaves only this helper; the calling test still goes on to its own
        // checks.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !failures_.isEmpty() || !exits_.isEmpty(); }, 60'000));
    }

    // The one failure reported, with its reason.
    void expectFailure(UpdateFailure::Reason reason, bool openedInBrowser) {
        // Guards the indexing below, and also rejects a failure that is reported twice.
        ASSERT_EQ(failures_.size(), 1);
        EXPECT_EQ(failures_[0].reason, reason);
        EXPECT_EQ(failures_[0].openedInBrowser, openedInBrowser);
        EXPECT_EQ(opened_.size(), openedInBrowser ? 1 : 0);
        // A failed update must leave no trace: no script started, no exit asked for, no archive
        // kept in the data directory, and the installed copy still tagged "old".
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_TRUE(exits_.isEmpty());
        EXPECT_FALSE(QFile::exists(downloaded()));
        EXPECT_EQ(testing::readFile(installDir() + QStringLiteral("/tag")), "old");
    }

    testing::TempDir dir_;
    UpdateServer server_;
    ReleaseSigner signer_;
    QNetworkAccessManager network_;
    QByteArray archive_;
    bool allowLoopbackHttp_ = true;
    QList<QStringList> started_;
    QList<QUrl> opened_;
    QList<int> exits_;
    QList<double> progress_;
    QList<UpdateFailure> failures_;
};

TEST_F(ApplyUpdateTest, SignedArchiveIsHandedToTheInstallScriptAndTheProgramExits) {
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    const QString script = dataDir() + QStringLiteral("/velto-update.sh");
    // Exactly one command, with the script passed to bash as a separate argument, so its path
    // needs no quoting here.
    EXPECT_EQ(started_, (QList<QStringList>{{QStringLiteral("bash"), script}}));
    EXPECT_EQ(exits_, QList<int>{0});
    EXPECT_TRUE(failures_.isEmpty());
    EXPECT_TRUE(opened_.isEmpty());
    // The archive must still be there when the program exits, since the script named in the
    // command unpacks it afterwards.
    EXPECT_EQ(testing::readFile(downloaded()), archive_);
    const QString text = QString::fromUtf8(testing::readFile(script));
    EXPECT_TRUE(text.contains(QStringLiteral("old_pid=4242\n")));
    // Paths are compared in their quoted form, because the script is shell text and a raw path
    // could be split or expanded.
    EXPECT_TRUE(text.contains(QStringLiteral("install_dir=") + shellQuote(installDir())));
    EXPECT_TRUE(text.contains(QStringLiteral("archive=") + shellQuote(downloaded())));
    EXPECT_TRUE(text.contains(QStringLiteral("build=127\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("swap=") +
                              shellQuote(installDir() + QStringLiteral("/lib/velto/velto-swap"))));
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    // Progress rises through several values to the whole.
    ASSERT_GT(progress_.size(), 2);
    // Repeated values are allowed, but a fraction that falls back is not.
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_GT(progress_.first(), 0.0);
    EXPECT_DOUBLE_EQ(progress_.last(), 1.0);
}

TEST_F(ApplyUpdateTest, UnknownLengthDownloadsWithoutProgress) {
    // With false the server does not announce the length, so there is no total to divide by and no
    // fraction is reported, yet the download must still complete.
    server_.route(kArchivePath, testing::served(archive_, false));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    EXPECT_EQ(exits_, QList<int>{0});
    EXPECT_EQ(testing::readFile(downloaded()), archive_);
    EXPECT_TRUE(progress_.isEmpty());
}

TEST_F(ApplyUpdateTest, HttpErrorSaysWhyAndOpensTheArchiveInTheBrowser) {
    server_.route(kArchivePath, testing::failing(404, "missing"));
    Updater updater = makeUpdater(signer_.publicKey());
    const UpdateInfo update = offer(goodSignature());

    apply(updater, update);

    expectFailure(UpdateFailure::Reason::Download, true);
    EXPECT_EQ(failures_.value(0).detail, QStringLiteral("HTTP 404"));
    // The browser gets the address exactly as offered, so the user can fetch the same archive by
    // hand.
    EXPECT_EQ(opened_, QList<QUrl>{QUrl(update.url)});
}

TEST_F(ApplyUpdateTest, BrowserGetsOnlyASafeAddress) {
    // Without the test setting a plain http address is not safe, even on loopback.
    allowLoopbackHttp_ = false;
    server_.route(kArchivePath, testing::failing(404, "missing"));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    // The download fails just as in the test before, but the address is held back and the failure
    // has to say that no browser was opened.
    expectFailure(UpdateFailure::Reason::Download, false);
}

TEST_F(ApplyUpdateTest, DataDirectoryThatCannotHoldTheArchiveSaysWhy) {
    // Puts a plain file where the data directory belongs, so the directory cannot be created and
    // the archive has nowhere to go.
    testing::writeTree(root(), {{QStringLiteral("data"), "a file, not a directory"}});
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    // Checked piece by piece because expectFailure would also fix whether the browser was opened,
    // which this test leaves open.
    ASSERT_EQ(failures_.size(), 1);
    EXPECT_EQ(failures_[0].reason, UpdateFailure::Reason::Download);
    EXPECT_FALSE(failures_[0].detail.isEmpty());
    EXPECT_TRUE(started_.isEmpty());
}

// Where an install can be that may not replace itself, and what the updater says.
struct PlaceCase {
    const char* name;
    // Called with the install directory after the fixture has built a good copy, and changes the
    // one thing that should make the updater refuse.
    std::function<void(const QString& installDir)> arrange;
    UpdateFailure::Reason reason;
    // Needs root, to give a file to another user.
    bool needsRoot = false;
};

class InstallPlaceRefusal : public ApplyUpdateTest,
                            public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(InstallPlaceRefusal, NothingIsDownloadedAndTheBrowserGetsTheAddress) {
    const PlaceCase& c = GetParam();
    // Without root the chown in the case would fail for lack of rights and say nothing about the
    // updater, so the case is skipped.
    if (c.needsRoot && ::getuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    // Must run before applyUpdate, which is where the place of the install is judged.
    c.arrange(installDir());
    server_.route(kArchivePath, testing::served(archive_));
    Updater updater = makeUpdater(signer_.publicKey());

    apply(updater, offer(goodSignature()));

    expectFailure(c.reason, true);
    // The route would have served a valid archive, so an empty request list shows that the refusal
    // came before any download.
    EXPECT_TRUE(server_.requests().isEmpty());
}

void setMode(const QString& path, mode_t mode) {
    // chmod applies the exact bits, whereas a mode given at creation would be narrowed by the
    // umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QString parentOf(const QString& path) {
    // For the install directory this is the test's own temporary directory, so the mode changes
    // stay inside it.
    return QFileInfo(path).absolutePath();
}

INSTANTIATE_TEST_SUITE_P(
    Updater,
    InstallPlaceRefusal,
    ::testing::Values(
        PlaceCase{"NotSelfContained",
                  [](const QString& dir) { QFile::remove(dir + "/velto-bundle.json"); },
                  UpdateFailure::Reason::NotSelfContained},
        // Like the system's temporary directory.
        PlaceCase{"StickySharedParent", [](const QString& dir) { setMode(parentOf(dir), 01777); },
                  UpdateFailure::Reason::OthersCanWrite},
        PlaceCase{"GroupWritableParent", [](const QString& dir) { setMode(parentOf(dir), 0775); },
                  UpdateFailure::Reason::OthersCanWrite},
        PlaceCase{"InstallOthersCanWrite", [](const QString& dir) { setMode(dir, 0757); },
                  UpdateFailure::Reason::OthersCanWrite},
        PlaceCase{"InstallOfAnotherUser",
                  [](const QString& dir) {
                      // Changes only the directory itself, not its content, so ownership of the
                      // top directory alone must be enough for a refusal.
                      ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
                  },
                  UpdateFailure::Reason::NotOwned, true},
        PlaceCase{"NoSwapHelper",
                  [](const QString& dir) {
                      // kSwapHelper is a path relative to the install directory. The assertion
                      // makes sure the file was there, since otherwise the case would prove
                      // nothing.
                      ASSERT_TRUE(
                          QFile::remove(dir + QLatin1Char('/') + QLatin1String(kSwapHelper)));
                  },
                  UpdateFailure::Reason::Install}),
    [](const auto& info) { return std::string(info.param.name); });

// A server streaming far more than the limit, with the length announced or not: the transfer
// stops at the limit and memory stays small. VELTO_BIG_DOWNLOAD=1 runs it with the product's
// limit (512 MiB) instead of 8 MiB, a manual check.
class OversizedStream : public ApplyUpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OversizedStream, IsStoppedAtTheLimitWithLittleMemory) {
    const bool announced = GetParam();
    const bool big = qEnvironmentVariableIsSet("VELTO_BIG_DOWNLOAD");
    // The usual limit is 8 MiB, or 8388608 bytes. Both limits lie below the 600 MiB streamed, so
    // the transfer has to be cut short either way.
    const qint64 limit = big ? kMaxArchiveSize : qint64{8} * 1024 * 1024;
    const qint64 streamed = qint64{600} * 1024 * 1024;
    server_.route(kArchivePath, testing::generated(streamed, announced));
    Updater updater = makeUpdater(signer_.publicKey(), limit);
    // Taken after the fixture and updater are built, so their memory is not counted as growth.
    const qint64 peakBefore = peakMemoryKiB();

    apply(updater, offer(goodSignature()));

    expectFailure(UpdateFailure::Reason::TooLarge, true);
    // The server's count may come later than the client's failure, so the test waits until it is
    // no longer negative before reading it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return server_.sentBytes(kArchivePath) >= 0; }, 30'000));
    // With the 8 MiB limit, an announced length must stop the transfer within 64 MiB sent, since
    // it can be refused from the header alone; an unannounced one may reach 8 + 64 = 72 MiB.
    const qint64 sent = server_.sentBytes(kArchivePath);
    const qint64 peakGrowthKiB = peakMemoryKiB() - peakBefore;
    std::cout << "limit " << limit << " B, announced " << announced << ": server sent " << sent
              << " B of " << streamed << "; peak memory grew " << peakGrowthKiB << " KiB\n";
    // Socket buffers hold a few MiB beyond what was read.
    EXPECT_LT(sent, (announced ? 0 : limit) + qint64{64} * 1024 * 1024);
    // The peak never falls, so the difference is how far this download raised it. Staying under 64
    // MiB in the big run rules out holding a 512 MiB archive in memory.
    EXPECT_LT(peakGrowthKiB, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Updater,
                         OversizedStream,
                         ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Announced" : "Unannounced"; });

// How an archive can fail its signature check.
enum class Refusal { Missing, OtherBuild, Tampered, OtherKey, NoKeyConfigured };

std::string refusalName(Refusal refusal) {
    // There is no default label, so compilers that check enum switches can point out a value added
    // later without a name.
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
        // Leaves the switch for the return at the end, which gives the function a value on every
        // path.
        break;
    }
    return "NoKeyConfigured";
}

class RefusedArchive : public ApplyUpdateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedArchive, IsDeletedAndNeitherInstalledNorOpened) {
    QByteArray served = archive_;
    QString signature = goodSignature();
    QByteArray key = signer_.publicKey();
    // Each case spoils one of the three inputs, the signature, the served bytes or the key, and
    // leaves the other two good, so the refusal can only come from that one.
    switch (GetParam()) {
    case Refusal::Missing:
        signature.clear();
        break;
    case Refusal::OtherBuild:
        // A genuine older release offered as a newer one.
        signature = signer_.signArchive(126, archive_);
        break;
    case Refusal::Tampered:
        // Flips the lowest bit of the middle byte, for example 0x41 to 0x40. The length stays the
        // same, so a size check could not notice it.
        served[served.size() / 2] = static_cast<char>(served[served.size() / 2] ^ 1);
        break;
    case Refusal::OtherKey:
        // The build and the bytes are right, but the signature comes from a second signer whose
        // key is not the one given to the updater.
        signature = ReleaseSigner().signArchive(127, archive_);
        break;
    case Refusal::NoKeyConfigured:
        // With no key configured, even a good signature must be refused; the check may not be
        // skipped.
        key.clear();
        break;
    }
    server_.route(kArchivePath, testing::served(served));
    Updater updater = makeUpdater(key);

    apply(updater, offer(signature));

    // Unlike a failed download, a failed signature must not send the user to the same archive in
    // the browser.
    expectFailure(UpdateFailure::Reason::Signature, false);
    // The script must not even be written, so nothing is left behind that could install the
    // refused archive later.
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/velto-update.sh")));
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
