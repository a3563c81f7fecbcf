// The settings file, the autostart entry and the data directory with its one-time adoption
// of an older identity: real files in temporary directories.
#include "shell/app_settings.h"
#include "shell/autostart.h"
#include "shell/data_dir.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

// Checks which files the settings, autostart and data-directory functions read and write, and
// where. These functions find their places through HOME and the XDG variables, so each test starts
// with HOME set to a temporary directory and ScopedEnv puts the old values back afterwards. Tests
// lay out files with writeFile, call the function and look at the result with readFile. The
// environment and the current directory belong to the whole process, so tests must not run side by
// side in threads.
QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Makes missing parent directories first. It returns void because ASSERT_TRUE needs that, and the
// file is closed on return, so the content is there for the code under test.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails without
// a separate check.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
  public:
    void set(const char* name, const QString& value) {
        // The old value has to be saved before it is overwritten on the next line.
        remember(name);
        qputenv(name, value.toUtf8());
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            // A variable that was set but empty is set again as empty; only one that did not exist
            // is removed.
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    }

  private:
    void remember(const char* name) {
        // Only the value from before the first change is kept. The fixture sets HOME and a test
        // may then set it to an empty string; saving again would restore the temporary path
        // instead of the real one.
        for (const auto& entry : saved_) {
            if (entry.first == name) {
                return;
            }
        }
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional<QByteArray>(qgetenv(name))
                                      : std::nullopt);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

class SettingsTest : public ::testing::Test {
  protected:
    // The members are ready when this body runs: dir comes before home, which is built from its
    // path. On the way out env is destroyed first, so HOME is restored before dir goes.
    SettingsTest() { env.set("HOME", home); }
    velto::testing::TempDir dir;
    QString home = qpath(dir.path());
    ScopedEnv env;
};

TEST_F(SettingsTest, ImmediateOnlineOnlyForTheJsonValueTrue) {
    // Key order does not matter, but the type does: the string "true" and the number 1 are not
    // converted. In the last row the byte 0xff is not valid UTF-8, and that turns down the whole
    // file although the setting itself reads true.
    const struct {
        const char* content;
        bool immediateOnline;
    } cases[] = {
        {R"({"immediateOnline":true,"fullAccess":false})", true},
        {R"({"fullAccess":true,"immediateOnline":true})", true},
        {R"({"immediateOnline":"true"})", false},
        {R"({"immediateOnline":1})", false},
        {R"({"immediateOnline":null})", false},
        {R"({})", false},
        {R"([true])", false},
        {R"({"immediateOnline":tru)", false},
        {"", false},
        {"{\"immediateOnline\":true,\"x\":\"\xff\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Opening for writing truncates the file, so nothing of the previous row remains.
        writeFile(home + "/.velto/app-settings.json", c.content);
        EXPECT_EQ(readAppSettings().immediateOnline, c.immediateOnline);
    }
}

TEST_F(SettingsTest, FileLiesUnderHomeElseNowhere) {
    EXPECT_EQ(settingsFile(), home + "/.velto/app-settings.json");
    // An empty HOME counts the same as one that is not set.
    env.set("HOME", "");
    EXPECT_EQ(settingsFile(), QString());
    env.unset("HOME");
    // Another system's home variable is not this one's.
    env.set("USERPROFILE", "/users/anna");
    EXPECT_EQ(settingsFile(), QString());

    // Not written relative to wherever the program was started.
    const QString before = QDir::currentPath();
    // A path built from an empty home would be relative and land in this directory, where the
    // final isEmpty() check would find it.
    ASSERT_TRUE(QDir::setCurrent(home));
    QString error;
    EXPECT_FALSE(saveAppSettings({.immediateOnline = true}, &error));
    EXPECT_FALSE(readAppSettings().immediateOnline);
    // Put back before the remaining checks, since the directory is process-wide and the temporary
    // one is about to go.
    QDir::setCurrent(before);
    EXPECT_EQ(error, "не задан домашний каталог (HOME)");
    EXPECT_TRUE(QDir(home).isEmpty());
}

TEST_F(SettingsTest, NothingIsCreatedUntilSavedThenWrittenCompactInOrder) {
    // Reading with no file gives the default and must not create the directory as a side effect.
    EXPECT_FALSE(readAppSettings().immediateOnline);
    EXPECT_FALSE(QFileInfo::exists(home + "/.velto"));

    ASSERT_TRUE(saveAppSettings({.immediateOnline = true}));
    // Compared as exact text: no spaces, immediateOnline first, and fullAccess written even though
    // the caller did not name it.
    EXPECT_EQ(readFile(settingsFile()), R"({"immediateOnline":true,"fullAccess":false})");
    EXPECT_TRUE(readAppSettings().immediateOnline);
    ASSERT_TRUE(saveAppSettings({.immediateOnline = false}));
    EXPECT_EQ(readFile(settingsFile()), R"({"immediateOnline":false,"fullAccess":false})");
    // Only the file itself: the temporary copy was renamed over it.
    EXPECT_EQ(QDir(home + "/.velto").entryList(QDir::Files), QStringList{"app-settings.json"});
}

TEST_F(SettingsTest, AFailedSaveGivesTheReasonAndReadsAsDefaults) {
    // A file where the directory should be: neither the directory nor the file can be made.
    writeFile(home + "/.velto", "not a directory");
    QString error;
    EXPECT_FALSE(saveAppSettings({.immediateOnline = true}, &error));
    EXPECT_EQ(error, "не удалось создать папку " + home + "/.velto");
    // The read meets the same obstacle, a file in the directory's place, and falls back to
    // defaults.
    EXPECT_FALSE(readAppSettings().immediateOnline);
}

TEST_F(SettingsTest, AutostartEntryIsWrittenWithTheQuotedProgramAndRemoved) {
    env.set("XDG_CONFIG_HOME", home + "/config");
    // Holds the characters that need care in an Exec line: a space, double quotes, a dollar sign,
    // backticks and a percent sign.
    const QString program = QStringLiteral("/opt/my \"apps\"/$HOME/`x`/50%/velto");
    ASSERT_TRUE(setAutostart(true, program));
    const QString path = home + "/config/autostart/velto.desktop";
    EXPECT_EQ(autostartFile(), path);
    const QString entry = QString::fromUtf8(readFile(path));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // Two layers of escaping meet here. The quoted argument needs a backslash before a quote,
    // dollar sign or backtick, and the desktop file's string rules double that backslash. A
    // percent sign starts a field code, so 50% becomes 50%%. The --hidden option stays outside the
    // quotes as an argument of its own.
    EXPECT_TRUE(entry.contains(R"(Exec="/opt/my \\"apps\\"/\\$HOME/\\`x\\`/50%%/velto" --hidden)"
                               "\n"))
        << entry.toStdString();
    ASSERT_TRUE(setAutostart(false, program));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(setAutostart(false, program));
}

TEST_F(SettingsTest, AutostartDefaultsToTheHomeConfigDirectoryElseNowhere) {
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(autostartFile(), home + "/.config/autostart/velto.desktop");
    // The XDG rules accept only absolute paths here, so a relative one is ignored and the default
    // under HOME is used.
    env.set("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(autostartFile(), home + "/.config/autostart/velto.desktop");
    // XDG_CONFIG_HOME is still relative at this point, so with HOME gone no base directory
    // remains.
    env.unset("HOME");
    EXPECT_EQ(autostartFile(), QString());
    QString error;
    EXPECT_FALSE(setAutostart(true, "/usr/bin/velto", &error));
    EXPECT_EQ(error, "не задан домашний каталог (HOME)");
}

// A line break would end the Exec line and start keys of the path's choosing.
TEST_F(SettingsTest, AutostartRefusesAProgramPathWithControlCharacters) {
    env.set("XDG_CONFIG_HOME", home + "/config");
    // Besides line breaks and the tab, the list has the escape character, DEL and U+0085, a
    // control character outside ASCII that a check for codes below 32 would miss.
    for (const QString& program :
         {QStringLiteral("/opt/x\nHidden=true\nExec=/tmp/evil/velto"),
          QStringLiteral("/opt/x\r/velto"), QStringLiteral("/opt/x\t/velto"),
          QStringLiteral("/opt/\x1b[31m/velto"), QStringLiteral("/opt/\x7f/velto"),
          QString::fromUtf8("/opt/\u0085/velto")}) {
        SCOPED_TRACE(program.toStdString());
        QString error;
        EXPECT_FALSE(setAutostart(true, program, &error));
        EXPECT_EQ(error, "в пути к программе есть управляющие символы");
        // The refusal comes before anything is written, so not even a partial entry is left.
        EXPECT_FALSE(QFileInfo::exists(autostartFile()));
    }
}

TEST_F(SettingsTest, DataDirectoryFollowsXdgDataHome) {
    // Only the returned path is compared, so this directory need not exist.
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(appDataDir(), "/xdg/data/velto");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(appDataDir(), home + "/.local/share/velto");
    env.unset("HOME");
    EXPECT_EQ(appDataDir(), QString());
}

TEST_F(SettingsTest, AnOlderIdentityIsCopiedOnceAndLeftInPlace) {
    const QString legacy = home + "/.velto";
    const QString data = home + "/.local/share/velto";
    writeFile(legacy + "/identity/cert.pem", "CERT");
    writeFile(legacy + "/identity/key.pem", "KEY");
    // Access for the owner alone, which the copy must keep.
    QFile::setPermissions(legacy + "/identity/key.pem", QFile::ReadOwner | QFile::WriteOwner);
    writeFile(legacy + "/trust.json", "{\"peers\":[]}");

    ASSERT_TRUE(adoptLegacyIdentity(legacy, data));
    EXPECT_EQ(readFile(data + "/identity/cert.pem"), "CERT");
    EXPECT_EQ(readFile(data + "/identity/key.pem"), "KEY");
    // Qt reports the User flags next to the Owner flags when the caller owns the file. An exact
    // comparison also proves that group and others gained no access.
    EXPECT_EQ(QFile::permissions(data + "/identity/key.pem"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(readFile(data + "/trust.json"), "{\"peers\":[]}");
    // The old files are copied, not moved.
    EXPECT_EQ(readFile(legacy + "/identity/key.pem"), "KEY");

    // Once the new directory has its own identity, nothing is copied over it again.
    writeFile(legacy + "/identity/cert.pem", "NEWER");
    // Still returns true, because finding an identity already in place is not a failure.
    ASSERT_TRUE(adoptLegacyIdentity(legacy, data));
    EXPECT_EQ(readFile(data + "/identity/cert.pem"), "CERT");
}

TEST_F(SettingsTest, WithoutAnOlderIdentityNothingIsCreated) {
    const QString data = home + "/.local/share/velto";
    // Having nothing to adopt is a success too, and the data directory is not made in advance.
    ASSERT_TRUE(adoptLegacyIdentity(home + "/.velto", data));
    EXPECT_FALSE(QFileInfo::exists(data));
}

} // namespace
} // namespace velto::app
