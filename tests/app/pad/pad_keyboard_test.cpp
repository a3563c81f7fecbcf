// The hidden keyboard field as an on-screen keyboard uses it: typed and committed text, and
// deletions of the invisible characters it holds.
#include "pad/pad_keyboard.h"
#include "pad_fixture.h"

#include <QAbstractButton>
#include <QInputMethodEvent>

namespace velto::app {
namespace {

using input_json::key;
using input_json::text;

using PadKeyboardTest = PadFixture;

// What an input method does: replace `deleted` characters before the cursor with `commit`.
void commit(QLineEdit* field, const QString& commit, int deleted = 0) {
    QInputMethodEvent event;
    event.setCommitString(commit, -deleted, deleted);
    QApplication::sendEvent(field, &event);
}

TEST_F(PadKeyboardTest, OpensWithTheSentinelAndTheCursorAfterIt) {
    EXPECT_EQ(field_->text(), QString(6, QChar(0x200B)));
    EXPECT_EQ(field_->cursorPosition(), 6);
}

TEST_F(PadKeyboardTest, TypedLetterIsSentAsText) {
    QTest::keyClick(field_, Qt::Key_A);
    EXPECT_EQ(core_.take(), QStringList{text("a")});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

TEST_F(PadKeyboardTest, BackspaceOnTheEmptyLookingFieldSendsOneBackspace) {
    QTest::keyClick(field_, Qt::Key_Backspace);
    EXPECT_EQ(core_.take(), QStringList{key("backspace")});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
    EXPECT_EQ(field_->cursorPosition(), 6);
}

TEST_F(PadKeyboardTest, CommittedWordIsSentInOnePiece) {
    commit(field_, QStringLiteral("привет"));
    EXPECT_EQ(core_.take(), QStringList{text(QStringLiteral("привет"))});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

TEST_F(PadKeyboardTest, EachDeletedCharacterIsOneBackspace) {
    commit(field_, QString(), 3);
    EXPECT_EQ(core_.take(), QStringList(3, key("backspace")));
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

TEST_F(PadKeyboardTest, BothKeyboardControlsFocusTheField) {
    activate();
    int controls = 0;
    for (QAbstractButton* button : page_.findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("Клавиатура")) {
            ++controls;
            field_->clearFocus();
            button->click();
            EXPECT_TRUE(field_->hasFocus()) << button->text().toStdString();
        }
    }
    EXPECT_EQ(controls, 2);
    EXPECT_EQ(core_.take(), QStringList{});
}

} // namespace
} // namespace velto::app
