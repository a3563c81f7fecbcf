// The page's layout, its controls as assistive tools see them, and closing it.
#include "pad_fixture.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>

namespace velto::app {
namespace {

using input_json::click;

using PadPageTest = PadFixture;

// Looks buttons up by accessible name, because some show only a symbol. Returns the first match,
// or null if there is none; tests that use the result directly rely on the button being there.
QAbstractButton* buttonNamed(QWidget& page, const QString& name) {
    for (QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == name) {
            return button;
        }
    }
    return nullptr;
}

TEST_F(PadPageTest, ShowsTitleHintAndNamedControls) {
    EXPECT_EQ(page_.findChild<QLabel*>(QStringLiteral("title"))->text(), "studio");
    EXPECT_EQ(page_.findChild<QLabel*>(QStringLiteral("hint"))->text(),
              QStringLiteral("Тачпад\n1 палец — курсор · тап — клик\n2 пальца — прокрутка"));
    EXPECT_EQ(surface_->accessibleName(), QStringLiteral("Тачпад"));
    EXPECT_EQ(strip_->accessibleName(), QStringLiteral("Прокрутка"));
    // The name a screen reader speaks and the text on the button differ, so both are checked.
    const struct {
        const char* name;
        const char* text;
    } controls[] = {
        {"Назад", "←"}, {"Клавиатура", "⌨"}, {"Левая кнопка", "ЛКМ"}, {"Правая кнопка", "ПКМ"}};
    for (const auto& c : controls) {
        QAbstractButton* button = buttonNamed(page_, QString::fromUtf8(c.name));
        // Ends the test before a missing button is dereferenced on the next line.
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
    }
}

TEST_F(PadPageTest, StripAtTheSurfacesRightAndButtonsBelow) {
    EXPECT_EQ(strip_->width(), 44);
    EXPECT_EQ(strip_->height(), surface_->height());
    // The surface's last column is x + width - 1, so the strip may start right beside it but must
    // not overlap. A surface at 0 that is 400 wide allows 400 and up.
    EXPECT_GT(strip_->x(), surface_->x() + surface_->width() - 1);
    const QAbstractButton* left = buttonNamed(page_, QStringLiteral("Левая кнопка"));
    const QAbstractButton* right = buttonNamed(page_, QStringLiteral("Правая кнопка"));
    EXPECT_EQ(left->height(), 64);
    EXPECT_EQ(right->height(), 64);
    EXPECT_EQ(left->width(), right->width());
    // A widget's position is relative to its parent, so both are mapped to the page before they
    // are compared.
    EXPECT_GT(left->mapTo(&page_, QPoint()).y(), surface_->mapTo(&page_, QPoint()).y());
}

// Qt gives no keyboard focus to a hidden widget, so the field stays shown but with an empty size.
// That way it takes keys without being seen.
TEST_F(PadPageTest, KeyboardFieldIsNeverDisplayedYetHoldsTheFocus) {
    activate();
    EXPECT_TRUE(field_->size().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), field_);
}

// Both are pressed with the left mouse button; which click is sent depends on the control, not on
// the button used to press it.
TEST_F(PadPageTest, MouseButtonsClick) {
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Левая кнопка")), Qt::LeftButton);
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Правая кнопка")), Qt::LeftButton);
    EXPECT_EQ(core_.take(), (QStringList{click("left"), click("right")}));
}

// Tries to close three times, twice with the button and once with Alt+Left. Only the first may
// disconnect and emit closed. The spy is made beforehand so that it counts from the start.
TEST_F(PadPageTest, ClosingDisconnectsExactlyOnce) {
    QSignalSpy closed(&page_, &PadPage::closed);
    activate();
    QAbstractButton* back = buttonNamed(page_, QStringLiteral("Назад"));
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::keyClick(field_, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(core_.disconnects, 1);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(PadPageTest, MissingCoreLibraryLosesEventsQuietlyAndStillCloses) {
    // Set only now, after the fixture has opened its session, so the page believes it is connected
    // when the events fail.
    core_.missingLibrary = true;
    QSignalSpy closed(&page_, &PadPage::closed);
    // One of each kind of input follows: a tap, a drag of 20 points, a letter, Backspace, Enter
    // and a notch of the wheel.
    QTest::mouseClick(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mousePress(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(surface_, QPoint(120, 100));
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, QPoint(120, 100));
    QTest::keyClick(field_, Qt::Key_A);
    QTest::keyClick(field_, Qt::Key_Backspace);
    QTest::keyClick(field_, Qt::Key_Return);
    wheel(surface_, -120);
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Назад")), Qt::LeftButton);
    EXPECT_EQ(core_.sent, QStringList{});
    // The field is reset even when its text could not be sent; otherwise lost letters would pile
    // up in it.
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
    EXPECT_EQ(core_.disconnects, 1);
    EXPECT_EQ(closed.count(), 1);
}

// A session the agent or the network ended: the page says so within moments, untouched, drops
// what is done meanwhile (never sending it later), and carries on once the session is back.
TEST_F(PadPageTest, ALostSessionIsShownItsEventsDroppedAndThePadResumes) {
    auto* banner = page_.findChild<QWidget*>(QStringLiteral("connectionBanner"));
    ASSERT_NE(banner, nullptr);
    // isVisibleTo asks whether the banner would show together with the page, whatever the state of
    // the window itself.
    EXPECT_FALSE(banner->isVisibleTo(&page_));
    const QString timeout =
        QStringLiteral(R"({"code":"timeout","error":"handshake timed out","ok":false})");
    // The first attempt to reconnect gets the timeout and the second succeeds, so one failure must
    // not end the retries. The answers are in place before the state changes, because the fixture
    // reconnects within milliseconds.
    core_.connectAnswers = {QJsonDocument::fromJson(timeout.toUtf8()).object(),
                            QJsonObject{{"ok", true}}};
    // Nothing is sent at this point: the session's own check, every 20 ms in this fixture, has to
    // notice the change.
    core_.state = -3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisibleTo(&page_); }, 5000));
    EXPECT_EQ(page_.findChild<QLabel*>(QStringLiteral("connectionState"))->accessibleName(),
              "Связь потеряна — переподключение…");
    EXPECT_EQ(page_.accessibleDescription(), "Связь потеряна — переподключение…");
    // A click and a letter made while the banner is up. Neither may turn up after the reconnect,
    // which the empty list below confirms.
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Левая кнопка")), Qt::LeftButton);
    QTest::keyClick(field_, Qt::Key_A);

    core_.state = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isVisibleTo(&page_); }, 5000));
    EXPECT_TRUE(page_.accessibleDescription().isEmpty());
    // Taken up again without a PIN: the connect that opened it, the failed try, the good one.
    EXPECT_EQ(core_.pins, (QStringList{"", "", ""}));
    EXPECT_EQ(core_.take(), QStringList{});
    // Proves that the pad works again, and that this click is not preceded by leftovers.
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Правая кнопка")), Qt::LeftButton);
    EXPECT_EQ(core_.take(), QStringList{click("right")});
}

// A send that finds the session gone is the quickest sign: the page shows it at once.
TEST_F(PadPageTest, ASendThatFailsShowsTheLossAtOnce) {
    // Only sending fails here; the reported state is left alone, so the loss shows through the
    // failed click.
    core_.inputStatus = -3;
    core_.connectAnswers = {std::nullopt};
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Левая кнопка")), Qt::LeftButton);
    // Checked without waiting: the banner must be up by the time the click has been handled.
    EXPECT_TRUE(page_.findChild<QWidget*>(QStringLiteral("connectionBanner"))->isVisibleTo(&page_));
    QTest::mouseClick(buttonNamed(page_, QStringLiteral("Левая кнопка")), Qt::LeftButton);
    // Two clicks were made but one is recorded. The first was the send that failed; the second
    // came when the session was known to be lost and was dropped before reaching the core.
    EXPECT_EQ(core_.take(), QStringList{click("left")});
}

} // namespace
} // namespace velto::app
