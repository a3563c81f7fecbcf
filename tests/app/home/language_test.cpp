// The program's language follows the person's locale: Russian as written, English for anyone
// else. Runs under LANG=en_US.UTF-8 (see CMakeLists.txt).
#include "app/home_list/print_qt.h"
#include "home_fixture.h"
#include "shell/ui_language.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpression>

namespace velto::app::testing {
namespace {

TEST(UiLanguageTest, RussianLocalesKeepRussianAndEveryOtherGetsEnglish) {
    const struct {
        const char* locale;
        UiLanguage language;
    } cases[] = {
        {"ru_RU", UiLanguage::Russian}, {"ru", UiLanguage::Russian},
        {"ru_UA", UiLanguage::Russian}, {"ru_RU.UTF-8", UiLanguage::Russian},
        {"en_US", UiLanguage::English}, {"en_GB.UTF-8", UiLanguage::English},
        {"de_DE", UiLanguage::English}, {"uk_UA", UiLanguage::English},
        {"C", UiLanguage::English},     {"POSIX", UiLanguage::English},
        {"", UiLanguage::English},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(uiLanguageFor(QLocale(QString::fromLatin1(c.locale))), c.language);
    }
}

// The home screen with the translation the program installs for this process's locale, as
// the host does before it builds any widget (the fixture's tray is made with the fixture).
class EnglishWindowTest : public HomeTest {
  protected:
    static void SetUpTestSuite() { translation_ = installTranslation(QLocale::system()); }
    static void TearDownTestSuite() { translation_.reset(); }

    // Every text a person or a screen reader meets on the visible screen.
    QStringList visibleTexts() const {
        QStringList texts{page->accessibleName()};
        for (const QWidget* widget : page->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(page.get())) {
                continue;
            }
            texts << widget->accessibleName() << widget->accessibleDescription()
                  << widget->toolTip();
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                texts << label->text();
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                texts << button->text();
            } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
                texts << field->placeholderText();
            }
        }
        texts.removeAll(QString());
        return texts;
    }

    static inline std::unique_ptr<QTranslator> translation_;
};

TEST_F(EnglishWindowTest, HomeScreenSpeaksEnglishUnderAnEnglishLocale) {
    ASSERT_EQ(uiLanguageFor(QLocale::system()), UiLanguage::English)
        << QLocale::system().name().toStdString();
    ASSERT_NE(translation_, nullptr) << "the English translation did not load";

    // Control switched on with a controller connected, and two computers found: this one and
    // another.
    writeSettings(R"({"immediateOnline":true})");
    core.statusAnswer = {
        {"running", true}, {"pin", "482913"}, {"peer", "Pixel"}, {"peer_fp", "aa"}};
    start();
    VeltoAgent studio;
    studio.name = "Studio";
    studio.os = "linux";
    studio.ip = "10.0.0.2";
    studio.addr = "10.0.0.2:45400";
    VeltoAgent self = studio;
    self.name = "Desk";
    self.ip = "127.0.0.1";
    self.addr = "127.0.0.1:45400";
    core.finishDiscover(QList<VeltoAgent>{studio, self});
    settle();

    const QStringList texts = visibleTexts();
    for (const char* english :
         {"Control this PC", "On — remotes can see this PC. Control needs the PIN.",
          "Enter this PIN on the remote to connect", "Connected: Pixel", "Disconnect",
          "Connect by address…", "Search for computers", "Trusted devices", "Settings",
          "This is this computer"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(english))) << english;
    }
    EXPECT_TRUE(texts.contains("PIN 4 8 2 9 1 3"));
    // No Russian left anywhere on the screen, nor in the tray.
    const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    for (const QString& text : texts + tray.labels() + QStringList{tray.toolTip}) {
        EXPECT_FALSE(text.contains(cyrillic)) << text.toStdString();
    }
    EXPECT_EQ(tray.labels(), (QStringList{"Open Velto", "---", "[Controlled by: Pixel]",
                                          "Disconnect", "---", "Quit"}));
    EXPECT_EQ(tray.toolTip, "Velto — controlled by: Pixel");
}

} // namespace
} // namespace velto::app::testing
