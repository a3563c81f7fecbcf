// The install script run for real, with the real velto-swap, against an installed copy in a
// temporary directory whose path holds spaces, quotes, $ and backticks.
#include "app/updater/test_bundle.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "updater/install_script.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

struct ScriptCase {
    const char* name;
    // The archive's content, paths relative to its top.
    QMap<QString, QByteArray> archive;
    // Which program the script starts afterwards.
    QByteArray startedTag;
};

class InstallScript : public ::testing::TestWithParam<ScriptCase> {
  protected:
    InstallScript() {
        const QString parent = root() + QStringLiteral("/it's a \"home\" $HOME `touch pwned`");
        QDir().mkpath(parent);
        installDir_ = parent + QStringLiteral("/Velto '$(touch pwned)'");
        dataDir_ = root() + QStringLiteral("/data \\ 'quoted' \"$USER\"");
        QDir().mkpath(dataDir_);
        testing::writeTree(parent, testing::bundleTree(126, "old"));
        QDir().rename(parent + QStringLiteral("/Velto"), installDir_);
        testing::installSwapHelper(installDir_);
    }

    QString root() const { return QString::fromStdString(dir_.path().string()); }

    // Writes the script for `plan` and runs it with bash to its end.
    void runScript(const InstallPlan& plan) {
        const QString script = dataDir_ + QStringLiteral("/velto-update.sh");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installScript(plan).toUtf8());
        file.close();
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTO_TEST_STARTED"), startedFile());
        bash.setProcessEnvironment(environment);
        bash.setWorkingDirectory(root());
        bash.start(QStringLiteral("bash"), {script});
        ASSERT_TRUE(bash.waitForFinished(60'000));
        EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    }

    QString startedFile() const { return root() + QStringLiteral("/started.txt"); }

    testing::TempDir dir_;
    QString installDir_;
    QString dataDir_;
};

TEST_P(InstallScript, SwapsOnlyACompleteArchiveOfTheBuildAndStartsTheProgramInPlace) {
    const ScriptCase& c = GetParam();
    const QString staging = root() + QStringLiteral("/staging");
    testing::writeTree(staging, c.archive);
    const QString archive = dataDir_ + QStringLiteral("/velto-update-127.tar.gz");
    testing::packArchive(staging, archive);
    // The old program has already ended.
    testing::ChildProcess old({"true"});
    ASSERT_TRUE(old.wait_exit(std::chrono::seconds(10)).has_value());

    runScript({.oldPid = old.pid(),
               .archivePath = archive,
               .installDir = installDir_,
               .build = 127,
               .swapHelper = installDir_ + QStringLiteral("/lib/velto/velto-swap")});

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(startedFile()); }, 10'000));
    // The started program wrote its path and the tag of the copy it belongs to.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return testing::readFile(startedFile()).count('\n') == 2; }, 10'000));
    const QList<QByteArray> started = testing::readFile(startedFile()).split('\n');
    EXPECT_EQ(QString::fromUtf8(started[0]), installDir_ + QStringLiteral("/bin/velto"));
    EXPECT_EQ(started[1], c.startedTag);
    EXPECT_EQ(testing::readFile(installDir_ + QStringLiteral("/tag")), c.startedTag);
    EXPECT_FALSE(QFile::exists(archive));
    // Nothing left beside the install directory, and no path ran as shell code.
    EXPECT_EQ(QDir(QFileInfo(installDir_).absolutePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(installDir_).fileName()});
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/pwned")));
}

QMap<QString, QByteArray> without(QMap<QString, QByteArray> tree, const char* path) {
    tree.remove(QString::fromUtf8(path));
    return tree;
}

INSTANTIATE_TEST_SUITE_P(
    Updater,
    InstallScript,
    ::testing::Values(
        ScriptCase{"Complete", testing::bundleTree(127, "new"), "new"},
        ScriptCase{"NoProgram", without(testing::bundleTree(127, "new"), "Velto/bin/velto"), "old"},
        ScriptCase{"NoMarker", without(testing::bundleTree(127, "new"), "Velto/velto-bundle.json"),
                   "old"},
        ScriptCase{"OtherBuild", testing::bundleTree(1270, "new"), "old"},
        ScriptCase{"NotAnUpdate", {{QStringLiteral("Other/bin/velto"), "#!/bin/sh\n"}}, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velto::app
