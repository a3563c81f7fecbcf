// The hidden keyboard field as an on-screen keyboard uses it: typed and committed text, and
// deletions of the invisible characters it holds.
#include "pad/pad_keyboard.h"
#include "pad_fixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>

namespace velto::app {
namespace {

using input_json::key;
using input_json::text;

using PadKeyboardTest = PadFixture;

// What an input method does: replace `deleted` characters before the cursor with `commit`.
void commit(QLineEdit* field, const QString& commit, int deleted = 0) {
    QInputMethodEvent event;
    // The start is counted from the cursor, so -deleted together with a length of deleted covers
    // exactly the characters before it. With 3, that is the last three of the six in the field.
    event.setCommitString(commit, -deleted, deleted);
    QApplication::sendEvent(field, &event);
}

// Six zero-width spaces make the field look empty while giving an on-screen keyboard something to
// delete. They are spelled out here, not taken from kSentinel, so that the value the other tests
// compare with is itself checked.
TEST_F(PadKeyboardTest, OpensWithTheSentinelAndTheCursorAfterIt) {
    EXPECT_EQ(field_->text(), QString(6, QChar(0x200B)));
    EXPECT_EQ(field_->cursorPosition(), 6);
}

TEST_F(PadKeyboardTest, TypedLetterIsSentAsText) {
    QTest::keyClick(field_, Qt::Key_A);
    EXPECT_EQ(core_.take(), QStringList{text("a")});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

// Nothing visible is there to delete, yet the key must reach the remote computer. The field
// returns to six characters, so any number of Backspaces can follow.
TEST_F(PadKeyboardTest, BackspaceOnTheEmptyLookingFieldSendsOneBackspace) {
    QTest::keyClick(field_, Qt::Key_Backspace);
    EXPECT_EQ(core_.take(), QStringList{key("backspace")});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
    EXPECT_EQ(field_->cursorPosition(), 6);
}

// A commit arrives as one change and goes out as one message of six letters, unlike typed keys,
// which send one message each.
TEST_F(PadKeyboardTest, CommittedWordIsSentInOnePiece) {
    commit(field_, QStringLiteral("привет"));
    EXPECT_EQ(core_.take(), QStringList{text(QStringLiteral("привет"))});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

// An input method may delete without any key event. Three of the six characters disappear in one
// change, which must become three separate Backspaces, and the field is filled up again.
TEST_F(PadKeyboardTest, EachDeletedCharacterIsOneBackspace) {
    commit(field_, QString(), 3);
    EXPECT_EQ(core_.take(), QStringList(3, key("backspace")));
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

TEST_F(PadKeyboardTest, BothKeyboardControlsFocusTheField) {
    activate();
    int controls = 0;
    // Both controls carry the same accessible name, so a search that stops at the first match
    // would miss one.
    for (QAbstractButton* button : page_.findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("Клавиатура")) {
            ++controls;
            // Taking the focus away first makes sure that the click below is what brings it back.
            field_->clearFocus();
            button->click();
            EXPECT_TRUE(field_->hasFocus()) << button->text().toStdString();
        }
    }
    // Guards the loop: with no match at all, its checks would pass without having run.
    EXPECT_EQ(controls, 2);
    EXPECT_EQ(core_.take(), QStringList{});
}

// A key with its modifiers that must send nothing and must not disturb what is typed after it.
struct ShortcutCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) {
    *os << c.name;
}

// Shortcuts stay on this computer and leave the field as it was: the letter typed next arrives
// alone, without Backspaces for a selection or a word the shortcut touched.
const ShortcutCase kShortcuts[] = {
    {"SelectAll", Qt::Key_A, Qt::ControlModifier},
    {"DeleteWordBack", Qt::Key_Backspace, Qt::ControlModifier},
    {"DeleteWordForward", Qt::Key_Delete, Qt::ControlModifier},
    {"Undo", Qt::Key_Z, Qt::ControlModifier},
    {"Cut", Qt::Key_X, Qt::ControlModifier},
    {"SelectWordLeft", Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier},
    {"SelectToStart", Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier},
    {"AltLetter", Qt::Key_B, Qt::AltModifier},
    {"AltBackspace", Qt::Key_Backspace, Qt::AltModifier},
    {"MetaLetter", Qt::Key_X, Qt::MetaModifier},
};

class PadShortcutTest : public PadFixture, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(PadShortcutTest, SendsNothingAndLosesNoLetter) {
    activate();
    QTest::keyClick(field_, GetParam().key, GetParam().modifiers);
    QTest::keyClick(field_, Qt::Key_Q);
    // A plain Backspace after the letter must count as exactly one, which shows that deletions are
    // still measured correctly after the shortcut.
    QTest::keyClick(field_, Qt::Key_Backspace);
    EXPECT_EQ(core_.take(), (QStringList{text("q"), key("backspace")}));
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
    // Shortcuts such as SelectToStart would otherwise leave the cursor in front of the sentinel.
    EXPECT_EQ(field_->cursorPosition(), 6);
}

INSTANTIATE_TEST_SUITE_P(Shortcuts,
                         PadShortcutTest,
                         ::testing::ValuesIn(kShortcuts),
                         [](const auto& info) { return std::string(info.param.name); });

// Paste is the Control shortcut that does have an effect: the clipboard's text goes out in one
// piece, like a commit, and does not stay in the field.
TEST_F(PadKeyboardTest, PastingSendsTheClipboardAsText) {
    activate();
    QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));
    QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(core_.take(), QStringList{text(QStringLiteral("вставка"))});
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

} // namespace
} // namespace velto::app
