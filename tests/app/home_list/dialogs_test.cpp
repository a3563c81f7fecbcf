#include "fake_velto.h"
#include "shell/busy_indicator.h"
#include "home/home_dialogs.h"
#include "home/short_key.h"
#include "home/trust_dialog.h"
#include "print_qt.h"
#include "ui_wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::button;
using testing::FakeVelto;
using testing::whenModal;

// The sixteen hex digits in order, four times over, so that cutting it at a given length leaves an
// ending that is easy to predict.
const QString kFp64 =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Takes the name as a JSON value so that tests can tell three cases apart: Undefined leaves the
// key out, a default QJsonValue() stores null, and "" stores an empty string.
QJsonObject peer(const QString& fingerprint, const QJsonValue& name, const QString& role) {
    QJsonObject object{{"fingerprint", fingerprint}, {"role", role}};
    if (!name.isUndefined()) {
        object.insert("name", name);
    }
    return object;
}

// The texts of the visible labels of `widget`, in tree order.
QStringList shownTexts(QWidget* widget) {
    QStringList texts;
    for (auto* label : widget->findChildren<QLabel*>()) {
        // Labels with a picture are skipped here; the trust test reads those separately through
        // their accessible names.
        if (label->isVisibleTo(widget) && label->pixmap().isNull()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Matches by accessible name and skips hidden buttons. Results come in tree order, so index 0
// belongs to the first row.
QList<QToolButton*> toolButtons(QWidget* widget, const QString& name) {
    QList<QToolButton*> found;
    for (auto* b : widget->findChildren<QToolButton*>()) {
        if (b->accessibleName() == name && b->isVisibleTo(widget)) {
            found.append(b);
        }
    }
    return found;
}

// A long fingerprint becomes its first 12 characters, an ellipsis and its last 8, 21 in total. The
// limit lies between 24, which is kept whole, and 25, which is cut and ends in "12345678".
TEST(ShortFingerprintTest, KeepsShortOnesAndShortensLongOnes) {
    EXPECT_EQ(shortFingerprint(kFp64), "0123456789ab…89abcdef");
    EXPECT_EQ(shortFingerprint(kFp64).size(), 21);
    EXPECT_EQ(shortFingerprint(kFp64.left(24)), kFp64.left(24));
    EXPECT_EQ(shortFingerprint(kFp64.left(25)), "0123456789ab…12345678");
    EXPECT_EQ(shortFingerprint(""), "");
}

TEST(AskPinTest, FieldIsAShownCentredSixDigitFieldWithFocus) {
    QStringList seen;
    whenModal([&](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Сопряжение с «Studio»");
        EXPECT_TRUE(shownTexts(dialog).contains("Введите PIN, показанный на экране компьютера."));
        EXPECT_EQ(dialog->focusWidget(), field);
        EXPECT_EQ(field->accessibleName(), "PIN");
        EXPECT_EQ(field->maxLength(), 6);
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(field->inputMethodHints() & Qt::ImhDigitsOnly);
        EXPECT_EQ(field->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        EXPECT_EQ(field->font().pointSize(), 24);
        EXPECT_EQ(field->font().letterSpacing(), 6);
        // Nine characters are typed, but the length limit of 6 counts the leading space, leaving "
        // 12345" in the field. askPin then trims it, so the caller gets the five digits "12345".
        QTest::keyClicks(field, " 12345678");
        // Saved while the dialog is still open; comparing it afterwards also proves that these
        // steps ran.
        seen.append(field->text());
        auto* pair = qobject_cast<QPushButton*>(button(dialog, "Сопрячь"));
        ASSERT_NE(pair, nullptr);
        EXPECT_TRUE(pair->isDefault());
        EXPECT_TRUE(pair->property("accent").toBool());
        pair->click();
    });
    EXPECT_EQ(askPin(nullptr, {.name = "Studio"}), QString("12345"));
    EXPECT_EQ(seen, QStringList{" 12345"});
}

// Just the first sixteen characters are read, put in lower case and split into groups. If one of
// them is missing or not a hex digit the result is empty, never a partial key; in the fifth case
// the space at index 4 is enough for that.
TEST(ShortKeyTest, FirstSixteenHexDigitsInFourGroupsOfFour) {
    const struct {
        QString fingerprint;
        const char* key;
    } cases[] = {
        {QStringLiteral("a1b2c3d4e5f60718") + QString(48, QLatin1Char('0')), "a1b2 c3d4 e5f6 0718"},
        {kFp64, "0123 4567 89ab cdef"},
        // Exactly sixteen digits are enough; upper case reads as the core's lower case.
        {QStringLiteral("A1B2C3D4E5F60718"), "a1b2 c3d4 e5f6 0718"},
        // Nothing trustworthy to compare: too short, or not hex where it matters.
        {QStringLiteral("a1b2c3d4e5f6071"), ""},
        {QStringLiteral("a1b2 c3d4e5f60718") + QString(48, QLatin1Char('0')), ""},
        {QStringLiteral("g1b2c3d4e5f60718"), ""},
        {QString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortKey(c.fingerprint), c.key) << c.fingerprint.toStdString();
    }
}

// replacing has three states: std::nullopt means no changed key, a name means the key differs from
// the one trusted under that name, and an empty string means it changed but the old name is
// unknown. The last two need different warning texts.
TEST(AskPinTest, ShowsTheKeyToCompareAndAChangedKeyAboveTheField) {
    const QString compare =
        QStringLiteral("Сверьте ключ с тем, что показан под PIN на экране компьютера: они должны "
                       "совпадать.");
    const struct {
        const char* label;
        PinPrompt prompt;
        // nullptr means that no warning label may exist at all, not that it is empty.
        const char* warning;
    } cases[] = {
        {"no key presented", {.name = "Studio"}, nullptr},
        {"a key", {.name = "Studio", .key = "a1b2 c3d4 e5f6 0718"}, nullptr},
        {"a key that replaced a trusted one",
         {.name = "Studio", .key = "a1b2 c3d4 e5f6 0718", .replacing = "Office"},
         "Внимание: ключ этого компьютера изменился с тех пор, как вы доверились ему как "
         "«Office». Возможно, это другое устройство выдаёт себя за него. Вводите PIN, только "
         "если знаете, почему ключ сменился."},
        {"the trusted name unknown",
         {.name = "Studio", .key = "a1b2 c3d4 e5f6 0718", .replacing = ""},
         "Внимание: ключ этого компьютера изменился с тех пор, как вы ему доверились. Возможно, "
         "это другое устройство выдаёт себя за него. Вводите PIN, только если знаете, почему ключ "
         "сменился."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool seen = false;
        whenModal([&](QDialog* dialog) {
            seen = true;
            auto* field = dialog->findChild<QLineEdit*>();
            // Looked up by object name, and null when the dialog has no such label; the checks
            // below depend on that difference.
            auto* key = dialog->findChild<QLabel*>("pairingKey");
            auto* warning = dialog->findChild<QLabel*>("changedKey");
            EXPECT_EQ(dialog->focusWidget(), field);
            EXPECT_EQ(key != nullptr, !c.prompt.key.isEmpty());
            EXPECT_EQ(shownTexts(dialog).contains(compare), !c.prompt.key.isEmpty());
            if (key != nullptr) {
                EXPECT_EQ(key->text(), c.prompt.key);
                EXPECT_EQ(key->accessibleName(), "Ключ компьютера: " + c.prompt.key);
                // The field has the focus when the dialog opens, so its description has to carry
                // the key for a screen reader to announce it there.
                EXPECT_TRUE(field->accessibleDescription().contains(c.prompt.key));
            }
            ASSERT_EQ(warning != nullptr, c.warning != nullptr);
            if (warning != nullptr) {
                EXPECT_EQ(warning->text(), QString::fromUtf8(c.warning));
                EXPECT_TRUE(warning->isVisibleTo(dialog));
                // mapTo brings both positions into the dialog's coordinates; plain y() values are
                // relative to each widget's own parent and could not be compared.
                EXPECT_LT(warning->mapTo(dialog, QPoint()).y(), field->mapTo(dialog, QPoint()).y());
                EXPECT_TRUE(field->accessibleDescription().contains(warning->text()));
            }
            // Ends the blocking askPin call, which has to report the rejection as std::nullopt.
            dialog->reject();
        });
        EXPECT_EQ(askPin(nullptr, c.prompt), std::nullopt);
        // Fails if the dialog never opened, in which case none of the checks inside would have
        // run.
        EXPECT_TRUE(seen);
    }
}

// Enter declines because the cancel button is the default one, so agreement needs a deliberate
// click on the other button.
TEST(AskLegacyConsentTest, AgreesOnlyByItsOwnButtonEnterCancels) {
    const struct {
        const char* label;
        std::function<void(QDialog*)> answer;
        bool agreed;
    } cases[] = {
        {"Enter", [](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Return); },
         false},
        {"Esc", [](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Escape); }, false},
        {"Отмена", [](QDialog* d) { button(d, "Отмена")->click(); }, false},
        {"Продолжить", [](QDialog* d) { button(d, "Продолжить")->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        whenModal([&](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Старый способ сопряжения");
            // The labels are joined first, so the test does not depend on which of them holds the
            // sentence.
            EXPECT_TRUE(shownTexts(dialog).join(' ').contains("«Studio» умеет только старый"));
            auto* cancel = qobject_cast<QPushButton*>(button(dialog, "Отмена"));
            auto* agree = qobject_cast<QPushButton*>(button(dialog, "Продолжить"));
            ASSERT_NE(cancel, nullptr);
            ASSERT_NE(agree, nullptr);
            EXPECT_TRUE(cancel->isDefault());
            EXPECT_FALSE(agree->isDefault());
            EXPECT_EQ(cancel->accessibleName(), "Отмена");
            EXPECT_EQ(agree->accessibleName(), "Продолжить");
            // Runs after the checks because it closes the dialog and lets askLegacyConsent return.
            c.answer(dialog);
        });
        EXPECT_EQ(askLegacyConsent(nullptr, "Studio"), c.agreed);
    }
}

TEST(AskPinTest, CancelEscapeAndCloseGiveNothingEmptyConfirmGivesEmpty) {
    // Three ways to leave without confirming: the cancel button, the Escape key and closing the
    // window. They all have to give std::nullopt.
    const std::function<void(QDialog*)> answers[] = {
        [](QDialog* d) { button(d, "Отмена")->click(); },
        [](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Escape); },
        [](QDialog* d) { d->close(); },
    };
    for (const auto& answer : answers) {
        whenModal(answer);
        EXPECT_EQ(askPin(nullptr, {.name = "Studio"}), std::nullopt);
    }
    // Enter presses the default pairing button with nothing typed. The result is a present but
    // empty string, which the connect flow treats as a PIN and not as a cancel.
    whenModal([](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Return); });
    EXPECT_EQ(askPin(nullptr, {.name = "Studio"}), QString(""));
}

// The text comes back as typed, with host and port still together.
TEST(AskAddressTest, GivesTheTypedTextOrNothing) {
    whenModal([](QDialog* d) {
        auto* field = d->findChild<QLineEdit*>();
        EXPECT_EQ(d->focusWidget(), field);
        EXPECT_FALSE(field->placeholderText().isEmpty());
        QTest::keyClicks(field, "studio:45400");
        button(d, "Подключить")->click();
    });
    EXPECT_EQ(askAddress(nullptr), QString("studio:45400"));
    whenModal([](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Escape); });
    EXPECT_EQ(askAddress(nullptr), std::nullopt);
}

TEST(TrustDialogTest, EmptyListShowsTheExplanation) {
    FakeVelto core;
    // No callbacks are given, since this test clicks neither rename nor revoke.
    TrustDialog dialog(core, {});
    // The list is read from the core and arrives after construction, so the explanation is checked
    // once that has finished.
    ASSERT_TRUE(core.settle());
    EXPECT_EQ(dialog.windowTitle(), "Доверенные устройства");
    EXPECT_EQ(dialog.width(), 460);
    EXPECT_TRUE(shownTexts(&dialog).contains(
        "Пока нет доверенных устройств.\n\nПри первом подключении устройство вводит код — после "
        "этого оно появляется здесь, и код больше не спрашивается. Отзыв вернёт запрос кода."));
    ASSERT_NE(button(&dialog, "Готово"), nullptr);
    EXPECT_TRUE(button(&dialog, "Готово")->property("accent").toBool());
}

TEST(TrustDialogTest, RowsShowNameOrPlaceholderAndShortFingerprint) {
    FakeVelto core;
    // Covers a full name and the three ways a name can be missing: null, empty and absent. The
    // last three rows have to show the same placeholder, while their short fingerprints appear
    // uncut.
    core.peers = {peer(kFp64, "Studio", "agent"), peer("abc", QJsonValue(), "controller"),
                  peer("def", "", "controller"), peer("0", QJsonValue::Undefined, "agent")};
    TrustDialog dialog(core, {});
    ASSERT_TRUE(core.settle());
    QStringList shown = shownTexts(&dialog);
    // Takes the heading out and checks that it appeared exactly once, which leaves name and
    // fingerprint pairs in row order.
    EXPECT_EQ(shown.removeAll("Доверенные устройства"), 1);
    EXPECT_EQ(shown, (QStringList{"Studio", "0123456789ab…89abcdef", "(без имени)", "abc",
                                  "(без имени)", "def", "(без имени)", "0"}));
    QStringList symbols;
    // The remaining labels carry pictures. Their accessible names follow the role: an agent reads
    // as a computer, a controller as a phone.
    for (auto* label : dialog.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            symbols.append(label->accessibleName());
        }
    }
    EXPECT_EQ(symbols, (QStringList{"Компьютер", "Телефон", "Телефон", "Компьютер"}));
    EXPECT_EQ(toolButtons(&dialog, "Переименовать").size(), 4);
    EXPECT_EQ(toolButtons(&dialog, "Отозвать").size(), 4);
    EXPECT_EQ(toolButtons(&dialog, "Отозвать")[0]->toolTip(), "Отозвать");
    EXPECT_EQ(toolButtons(&dialog, "Переименовать")[0]->toolTip(), "Переименовать");
}

TEST(TrustDialogTest, RenameTrimsIgnoresBlanksAndRereadsTheList) {
    FakeVelto core;
    core.peers = {peer(kFp64, QJsonValue(), "controller")};
    QStringList offered;
    // The callback below captures this by reference, so each step sets here what the next rename
    // dialog will return.
    std::optional<QString> typed;
    TrustDialog dialog(core, {[&](QWidget*, const QString& current) {
                                  offered.append(current);
                                  return typed;
                              },
                              nullptr});
    ASSERT_TRUE(core.settle());
    // Blank, cancelled and empty input leave the name alone. Only "  Phone  " is saved, as
    // "Phone", and the last step shows that a later empty input does not clear it.
    const struct {
        std::optional<QString> typed;
        bool renamed;
        const char* shown;
    } steps[] = {{"   ", false, "(без имени)"},
                 {std::nullopt, false, "(без имени)"},
                 {"  Phone  ", true, "Phone"},
                 {"", false, "Phone"}};
    for (const auto& step : steps) {
        typed = step.typed;
        const auto renames = core.renamed.size();
        // A successful rename adds one read of the list, an ignored one adds none, so the row
        // shows what the core holds and not a local guess.
        const int reads = core.trustListCalls;
        toolButtons(&dialog, "Переименовать")[0]->click();
        ASSERT_TRUE(core.settle());
        EXPECT_EQ(core.renamed.size(), renames + (step.renamed ? 1 : 0));
        EXPECT_EQ(core.trustListCalls, reads + (step.renamed ? 1 : 0));
        EXPECT_TRUE(shownTexts(&dialog).contains(step.shown));
    }
    EXPECT_EQ(core.renamed.first(), qMakePair(kFp64, QString("Phone")));
    // The callback is given the text shown in the row, placeholder included; turning the
    // placeholder into an empty field is left to promptRename.
    EXPECT_EQ(offered, (QStringList{"(без имени)", "(без имени)", "(без имени)", "Phone"}));
}

TEST(TrustDialogTest, RevokeRemovesTheRowOnlyWhenConfirmed) {
    FakeVelto core;
    core.peers = {peer("aaa", "Studio", "agent"), peer("bbb", "Phone", "controller")};
    // Captured by reference: the first click is declined, and the second, on the same button, is
    // accepted.
    bool confirm = false;
    QStringList asked;
    TrustDialog dialog(core, {nullptr, [&](QWidget*, const QString& name) {
                                  asked.append(name);
                                  return confirm;
                              }});
    ASSERT_TRUE(core.settle());
    toolButtons(&dialog, "Отозвать")[0]->click();
    EXPECT_TRUE(core.removed.isEmpty());
    confirm = true;
    toolButtons(&dialog, "Отозвать")[0]->click();
    // Busy until the core has saved the file and listed it again.
    EXPECT_TRUE(dialog.findChild<BusyIndicator*>()->isVisibleTo(&dialog));
    ASSERT_TRUE(core.settle());
    // The indicator has to go away again once the new list has arrived.
    EXPECT_FALSE(dialog.findChild<BusyIndicator*>()->isVisibleTo(&dialog));
    EXPECT_EQ(core.removed, QStringList{"aaa"});
    EXPECT_EQ(asked, (QStringList{"Studio", "Studio"}));
    EXPECT_FALSE(shownTexts(&dialog).contains("Studio"));
    // Revoking rebuilds the rows, so the buttons are looked up afresh; index 0 now belongs to
    // Phone, the last one left.
    EXPECT_EQ(toolButtons(&dialog, "Отозвать").size(), 1);
    toolButtons(&dialog, "Отозвать")[0]->click();
    ASSERT_TRUE(core.settle());
    EXPECT_TRUE(shownTexts(&dialog).contains(
        "Пока нет доверенных устройств.\n\nПри первом подключении устройство вводит код — после "
        "этого оно появляется здесь, и код больше не спрашивается. Отзыв вернёт запрос кода."));
}

// Unknown is not none: a trust file that cannot be read is no empty list.
TEST(TrustDialogTest, AListThatCannotBeReadSaysWhy) {
    FakeVelto core;
    // The first part is a code that selects the readable phrase, the second is the core's own
    // text; the message joins them with a dash after the heading.
    core.listError = CoreError{"trust_file", "trust.json: expected value at line 1"};
    TrustDialog dialog(core, {});
    ASSERT_TRUE(core.settle());
    QStringList shown = shownTexts(&dialog);
    EXPECT_EQ(shown.removeAll("Доверенные устройства"), 1);
    EXPECT_EQ(shown, QStringList{"Не удалось прочитать список доверенных устройств: файл "
                                 "доверенных устройств не читается или не записывается — "
                                 "trust.json: expected value at line 1"});
}

// Each case goes through its own callback and fails in the core. The message names the action and
// the device, and the row has to remain under its old name.
TEST(TrustDialogTest, AFailedRenameOrRevokeSaysSoAndChangesNothing) {
    const struct {
        const char* button;
        const char* shown;
    } cases[] = {
        {"Переименовать", "Не удалось переименовать «Studio»: файл доверенных устройств не "
                          "читается или не записывается"},
        {"Отозвать", "Не удалось отозвать «Studio»: файл доверенных устройств не читается или не "
                     "записывается"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        FakeVelto core;
        core.peers = {peer("aaa", "Studio", "agent")};
        // With an empty core text the message ends after the phrase for the code, without a dash.
        core.changeError = CoreError{"trust_file", ""};
        TrustDialog dialog(core, {[](QWidget*, const QString&) { return QString("Den"); },
                                  [](QWidget*, const QString&) {
                                      return true;
                                  }});
        ASSERT_TRUE(core.settle());
        toolButtons(&dialog, c.button)[0]->click();
        ASSERT_TRUE(core.settle());
        const QStringList shown = shownTexts(&dialog);
        EXPECT_TRUE(shown.contains(c.shown)) << shown.join('|').toStdString();
        EXPECT_TRUE(shown.contains("Studio"));
    }
}

// The placeholder for a missing name starts as an empty field, so it cannot be saved as a real
// name by accident. The result keeps its spaces: " Den " comes back as typed, and TrustDialog does
// the trimming.
TEST(PromptRenameTest, StartsWithTheNameAndReturnsItUntrimmed) {
    const struct {
        const char* current;
        const char* starts;
    } cases[] = {{"Studio", "Studio"}, {"(без имени)", ""}};
    for (const auto& c : cases) {
        whenModal([&](QDialog* d) {
            auto* field = d->findChild<QLineEdit*>();
            EXPECT_EQ(d->windowTitle(), "Переименовать");
            EXPECT_EQ(d->focusWidget(), field);
            EXPECT_EQ(field->placeholderText(), "Новое имя");
            EXPECT_EQ(field->text(), c.starts);
            field->setText(" Den ");
            button(d, "Сохранить")->click();
        });
        EXPECT_EQ(promptRename(nullptr, c.current), QString(" Den "));
    }
    whenModal([](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Escape); });
    EXPECT_EQ(promptRename(nullptr, "Studio"), std::nullopt);
}

// Enter is among the refusals, so the red button cannot be the default one; revoking takes a click
// on it.
TEST(ConfirmRevokeTest, OnlyTheRedButtonConfirms) {
    whenModal([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Отозвать доверие?");
        EXPECT_TRUE(shownTexts(d).contains(
            "Устройство «Studio» больше не сможет подключаться без повторного ввода кода."));
        auto* revoke = button(d, "Отозвать");
        EXPECT_TRUE(revoke->property("danger").toBool());
        revoke->click();
    });
    EXPECT_TRUE(confirmRevoke(nullptr, "Studio"));
    const std::function<void(QDialog*)> refusals[] = {
        [](QDialog* d) { button(d, "Отмена")->click(); },
        [](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Escape); },
        [](QDialog* d) { QTest::keyClick(testing::keyTarget(d), Qt::Key_Return); },
        [](QDialog* d) { d->close(); },
    };
    for (const auto& refuse : refusals) {
        whenModal(refuse);
        EXPECT_FALSE(confirmRevoke(nullptr, "Studio"));
    }
}

// Two blocking dialogs are nested here: openTrust runs the outer one, and a click inside it opens
// the confirmation. Each needs its handler in place before the call that blocks.
TEST(OpenTrustTest, RevokesThroughTheRealDialogs) {
    FakeVelto core;
    core.peers = {peer("aaa", "Studio", "agent")};
    whenModal([&](QDialog* trust) {
        // The list comes from the core a moment after the dialog opens.
        ASSERT_TRUE(testing::waitUntil([&] { return !toolButtons(trust, "Отозвать").isEmpty(); }));
        // The confirmation opens over the trust dialog; answer it, then close with "Готово".
        whenModal([&, trust](QDialog* confirm) {
            EXPECT_NE(confirm, trust);
            button(confirm, "Отозвать")->click();
            // Closing is put off with a zero timer because the click that opened the confirmation
            // is still running; the trust dialog should close only after that has returned.
            // Passing trust as context drops the timer if the dialog is destroyed first.
            QTimer::singleShot(0, trust, [trust] { button(trust, "Готово")->click(); });
        });
        // Blocks until the confirmation is answered, so the inner handler has to be registered
        // above it.
        toolButtons(trust, "Отозвать")[0]->click();
    });
    openTrust(nullptr, core);
    // The dialog may close before the core has finished, so the removal is waited for after
    // openTrust returns and still has to take effect.
    ASSERT_TRUE(core.settle());
    EXPECT_EQ(core.removed, QStringList{"aaa"});
    EXPECT_TRUE(core.peers.isEmpty());
}

} // namespace
} // namespace velto::app
