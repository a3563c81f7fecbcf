// Names and messages come from other devices on the network: every screen shows them as they
// are and never reads them as markup (which would also let them pull local images).
#include "fake_velto.h"
#include "home/agent_card.h"
#include "home/home_dialogs.h"
#include "home/notice_bar.h"
#include "home/trust_dialog.h"
#include "pad/pad_page.h"
#include "pad/remote_session.h"
#include "ui_wait.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::FakeVelto;
using testing::whenModal;

// Qt's own guess at the format takes this string for rich text, since it holds real tags. A label
// left on the default `Qt::AutoText` would therefore render it.
const QString kMarkup = QStringLiteral("<b>Office</b><img src=\"/usr/share/pixmaps/x.png\">");

// Every label under `root` that holds `text` shows it literally, and at least one does.
void expectShownLiterally(QWidget* root, const QString& text) {
    // Counted because the loop alone would pass when no label holds the text, for instance on a
    // dialog that never filled in.
    int holding = 0;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // A part match, since a label may put the name inside a longer sentence. `text()` returns
        // the raw string in either format, so only the format check below tells literal from
        // rendered.
        if (label->text().contains(text)) {
            ++holding;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_GT(holding, 0) << "no label shows " << text.toStdString();
}

TEST(PlainTextTest, PairingDialogsShowTheComputersNameLiterally) {
    bool seen = false;
    // Set up before `askPin`, which returns only once its dialog is closed; the handler's
    // `reject()` is what lets the test go on.
    whenModal([&](QDialog* dialog) {
        expectShownLiterally(dialog, kMarkup);
        seen = true;
        dialog->reject();
    });
    askPin(nullptr, {.name = kMarkup, .key = "a1b2 c3d4 e5f6 0718", .replacing = kMarkup});
    EXPECT_TRUE(seen);
    // Cleared so that the second dialog has to set it itself; a leftover true would hide a handler
    // that never ran.
    seen = false;
    whenModal([&](QDialog* dialog) {
        expectShownLiterally(dialog, kMarkup);
        seen = true;
        dialog->reject();
    });
    askLegacyConsent(nullptr, kMarkup);
    EXPECT_TRUE(seen);
}

TEST(PlainTextTest, TrustedDevicesAndTheRevokeQuestionShowTheNameLiterally) {
    FakeVelto core;
    // Filled before the dialog exists: the fake copies `peers` into its answer at the moment the
    // list is requested.
    core.peers = {QJsonObject{{"fingerprint", QString(64, 'a')},
                              {"name", kMarkup},
                              {"role", "controller"},
                              {"added_at", 1}}};
    TrustDialog dialog(core, {});
    // The fake answers through the event loop, so the rows can be checked only after it has
    // settled.
    ASSERT_TRUE(core.settle());
    expectShownLiterally(&dialog, kMarkup);

    bool seen = false;
    whenModal([&](QDialog* question) {
        expectShownLiterally(question, kMarkup);
        seen = true;
        question->reject();
    });
    confirmRevoke(nullptr, kMarkup);
    EXPECT_TRUE(seen);
}

TEST(PlainTextTest, ALongDeviceNameLeavesItsRenameAndRevokeButtonsInSight) {
    FakeVelto core;
    core.peers = {QJsonObject{{"fingerprint", QString(64, 'a')},
                              {"name", QString(300, QChar(u'Ш'))},
                              {"role", "controller"},
                              {"added_at", 1}}};
    TrustDialog dialog(core, {});
    ASSERT_TRUE(core.settle());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"Переименовать", "Отозвать"}) {
        QWidget* button = testing::button(&dialog, name);
        ASSERT_NE(button, nullptr) << name;
        // The button's corner in the dialog's coordinates, so that it compares with
        // `dialog.rect()` however deeply the button is nested.
        const QRect shown(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog.rect().contains(shown)) << name;
        // Lying inside the dialog is not enough: a parent in between may still clip the button,
        // and then its visible region is empty.
        EXPECT_FALSE(button->visibleRegion().isEmpty()) << name;
    }
}

// Another device's name, however long, never widens the window beyond a screen.
TEST(PlainTextTest, ALongNameOnTheCardOrThePadKeepsTheirWidthToAScreen) {
    // One word with no space to wrap at: even at 3 pixels a letter it needs 900, well past the 640
    // limit below.
    const QString longName(300, QChar(u'Ш'));
    AgentCard card;
    AgentState state;
    state.on = true;
    state.pin = "123456";
    state.peer = longName;
    card.display(state);
    FakeVelto core;
    RemoteSession session({.core = core});
    PadPage pad(core, session, longName);
    for (QWidget* screen : {static_cast<QWidget*>(&card), static_cast<QWidget*>(&pad)}) {
        // The minimum hint comes from the layout, so neither screen has to be shown.
        EXPECT_LT(screen->minimumSizeHint().width(), 640) << screen->metaObject()->className();
    }
}

TEST(PlainTextTest, AgentCardShowsTheConnectedControllersNameLiterally) {
    AgentCard card;
    AgentState state;
    state.on = true;
    state.pin = "123456";
    state.peer = kMarkup;
    card.display(state);
    expectShownLiterally(&card, kMarkup);
}

TEST(PlainTextTest, PadTitleShowsTheComputersNameLiterally) {
    FakeVelto core;
    RemoteSession session({.core = core});
    PadPage pad(core, session, kMarkup);
    expectShownLiterally(&pad, kMarkup);
}

TEST(PlainTextTest, NoticeQuotingAPeersMessageShowsItLiterally) {
    QWidget window;
    // The window owns the bar, and the search below starts from the window's children.
    auto* bar = new NoticeBar(&window);
    bar->notify(QStringLiteral("Ошибка: ") + kMarkup);
    expectShownLiterally(&window, kMarkup);
}

} // namespace
} // namespace velto::app
