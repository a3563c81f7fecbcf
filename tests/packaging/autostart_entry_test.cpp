// The session autostart entry that the "Сразу Online" setting writes must pass the same
// validator as the menu entry, whatever characters the program's path holds.
#include "shell/autostart.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::run_process;
using testing::TempDir;

// Writes an autostart entry for several program paths and requires desktop-file-validate to accept
// each one silently. The fixture points XDG_CONFIG_HOME at its own temporary directory before the
// test body runs and puts the saved value back afterwards.
struct ProgramCase {
    const char* label;
    QString program;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the label instead of the
// raw bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.label;
}

class AutostartEntryTest : public ::testing::TestWithParam<ProgramCase> {
  protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.path().string()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved_); }

  private:
    TempDir config_;
    QByteArray saved_;
};

TEST_P(AutostartEntryTest, WrittenEntryPassesDesktopFileValidate) {
    // Fatal on failure, since without a written entry the validator has nothing to check.
    ASSERT_TRUE(app::setAutostart(true, GetParam().program));

    const auto result = run_process({"desktop-file-validate", app::autostartFile().toStdString()});

    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The validator can print warnings and still exit with 0, so silence is required as well.
    EXPECT_EQ(result.out + result.err, "");
}

// Labels become test name suffixes, as in `.../space`, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table,
    AutostartEntryTest,
    ::testing::Values(ProgramCase{"plain", QStringLiteral("/usr/bin/velto")},
                      ProgramCase{"space", QStringLiteral("/home/ann/my apps/bin/velto")},
                      ProgramCase{"cyrillic", QStringLiteral("/home/аня/.local/bin/velto")},
                      ProgramCase{
                          "reserved_characters",
                          QStringLiteral("/opt/a\"b$c`d\\e%f'g;h&i|j*k?l#m(n)o<p>q~r/velto")}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
