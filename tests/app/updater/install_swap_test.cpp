// The last step of an install (velto-swap's work) on real directories: the exchange, what is
// removed, and what is started.
#include "app/updater/test_bundle.h"
#include "support/temp_dir.h"
#include "updater/install_swap.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace velto::app {
namespace {

// Returns 0 or the errno value, the contract the fake exchanges in the tests below follow too.
// RENAME_EXCHANGE swaps two names in one atomic step, so neither is missing at any moment; both
// must exist on the same filesystem.
int realExchange(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat2(fromDir, from, toDir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// An installed build 126 in apps/Velto, and beside it the private work directory holding the
// unpacked build 127, as the install script leaves them.
class InstallSwapTest : public ::testing::Test {
  public:
    InstallSwapTest() {
        QDir().mkpath(parent());
        testing::writeTree(parent(), testing::bundleTree(126, "old"));
        // Creates the work directory as well, so the chmod to 0700 has to come after this call.
        testing::writeTree(work(), testing::bundleTree(127, "new"));
        ::chmod(QFile::encodeName(work()).constData(), 0700);
    }

    // These accessors are public, unlike finish() and started_, because the UnsafePlace lambdas
    // below call parent() and work() from outside the class.
    QString root() const { return QString::fromStdString(dir_.path().string()); }
    QString parent() const { return root() + QStringLiteral("/apps"); }
    QString installDir() const { return parent() + QStringLiteral("/Velto"); }
    QString work() const { return parent() + QStringLiteral("/.velto-update.test"); }
    // readFile gives an empty array for a missing file, so a vanished tag fails the comparison
    // with "old" or "new".
    QByteArray tagIn(const QString& dir) const { return testing::readFile(dir + "/tag"); }

  protected:
    // Runs the real finishUpdate with a chosen exchange. The start callback just records the path,
    // so no program runs and tests can read started_ as soon as this returns.
    SwapOutcome finish(std::function<int(int, const char*, int, const char*)> exchange,
                       const QString& workDir) {
        return finishUpdate(
            installDir().toStdString(), workDir.toStdString(),
            {.exchange = std::move(exchange), .start = [this](const std::string& program) {
                 started_.append(QString::fromStdString(program));
             }});
    }

    QString program() const { return installDir() + QStringLiteral("/bin/velto"); }

    testing::TempDir dir_;
    QStringList started_;
};

TEST_F(InstallSwapTest, NewCopyTakesThePlaceThePreviousIsRemovedAndTheNewOneStarts) {
    EXPECT_EQ(finish(realExchange, work()), SwapOutcome::Swapped);

    EXPECT_EQ(tagIn(installDir()), "new");
    // After the exchange the old copy lies inside the work directory, so its absence shows that
    // build 126 was deleted.
    EXPECT_FALSE(QFile::exists(work()));
    EXPECT_EQ(started_, QStringList{program()});
}

TEST_F(InstallSwapTest, FailingRenameKeepsTheInstallAndStartsNothingElse) {
    EXPECT_EQ(finish([](int, const char*, int, const char*) { return EIO; }, work()),
              SwapOutcome::Kept);

    EXPECT_EQ(tagIn(installDir()), "old");
    EXPECT_TRUE(QFile::exists(installDir() + QStringLiteral("/velto-bundle.json")));
    // Only the unused new copy went.
    EXPECT_FALSE(QFile::exists(work()));
    // The install is still whole, so the old program is started again.
    EXPECT_EQ(started_, QStringList{program()});
}

TEST_F(InstallSwapTest, ExchangeThatCannotBeConfirmedRemovesNothingAndStartsNothing) {
    // Says it exchanged, but nothing moved: the work directory still holds the new copy, and
    // the install is not the directory that was to be moved in.
    EXPECT_EQ(finish([](int, const char*, int, const char*) { return 0; }, work()),
              SwapOutcome::Refused);

    EXPECT_EQ(tagIn(installDir()), "old");
    EXPECT_EQ(tagIn(work() + QStringLiteral("/Velto")), "new");
    EXPECT_TRUE(started_.isEmpty());
}

// Places where another user could have changed what is there.
struct UnsafePlace {
    const char* name;
    // Runs after the fixture's constructor, so both trees exist and one mode can be changed on
    // them.
    std::function<void(InstallSwapTest&)> arrange;
};

class InstallSwapRefusal : public InstallSwapTest,
                           public ::testing::WithParamInterface<UnsafePlace> {};

TEST_P(InstallSwapRefusal, NothingMovesNothingIsRemovedNothingStarts) {
    GetParam().arrange(*this);

    // The exchange passed here works, so the refusal must come before it: a swap would have left
    // "new" in the install.
    EXPECT_EQ(finish(realExchange, work()), SwapOutcome::Refused);

    EXPECT_EQ(tagIn(installDir()), "old");
    EXPECT_EQ(tagIn(work() + QStringLiteral("/Velto")), "new");
    EXPECT_TRUE(started_.isEmpty());
}

// A failing ASSERT returns from this helper alone; the calling test goes on, already marked as
// failed.
void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(Updater,
                         InstallSwapRefusal,
                         ::testing::Values(UnsafePlace{"StickySharedParent",
                                                       [](InstallSwapTest& t) {
                                                           // World-writable with the sticky bit, as /tmp
                                                           // commonly is; the sticky bit does not make the
                                                           // place acceptable.
                                                           setMode(t.parent(), 01777);
                                                       }},
                                           UnsafePlace{"WorkDirectoryOpenToOthers",
                                                       [](InstallSwapTest& t) {
                                                           // Others may list and enter but not write, and that
                                                           // is already too much: the fixture's 0700 is
                                                           // accepted, 0755 is not.
                                                           setMode(t.work(), 0755);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallSwapTest, ProgramThatOthersCouldChangeIsNotStarted) {
    setMode(installDir() + QStringLiteral("/bin/velto"), 0777);

    // With no work directory there is nothing to exchange, so the outcome is Kept, as after a
    // failed rename. There the old program starts; here its mode 0777 prevents it.
    EXPECT_EQ(finish(realExchange, QString()), SwapOutcome::Kept);

    EXPECT_EQ(tagIn(installDir()), "old");
    EXPECT_TRUE(started_.isEmpty());
}

} // namespace
} // namespace velto::app
