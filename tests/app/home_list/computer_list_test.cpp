/*
 * Drives a ComputerList through its setters and simulated input, then reads the result back from
 * its child widgets, accessible texts and signals. setAgents supplies the computers, setScanning
 * and setConnecting change how they are presented, and signals carry the user's choices out. Each
 * test builds its own list, so no state passes between them. Tests that check isVisible() or send
 * input show the list first, because a child of a hidden window does not count as visible.
 */
#include "home/computer_list.h"
#include "home/computer_row.h"
#include "home/symbols.h"
#include "print_qt.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

// Stays the same while searching and after an empty result; just the headline before it changes,
// so the tests compare the two labels together.
const QString kHint = QStringLiteral(
    "На компьютере запустите Velto-агент и убедитесь, что телефон в той же Wi-Fi сети.");

VeltoAgent agent(const QString& name, const QString& os, const QString& ip) {
    VeltoAgent a;
    a.name = name;
    a.os = os;
    a.ip = ip;
    a.addr = ip + QStringLiteral(":45400");
    return a;
}

// Tests use the index here as the position in the list. The pointers belong to the list and
// setAgents may replace the rows, so fetch them again after calling it.
QList<ComputerRow*> rows(ComputerList& list) {
    return list.findChildren<ComputerRow*>();
}

// Finds hidden buttons too, and compares the whole text. A button whose text changes is therefore
// no longer found under its old one, which the connecting test relies on.
QPushButton* buttonNamed(ComputerList& list, const QString& text) {
    for (auto* button : list.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Texts of the labels a user could see now (shown within the list).
QStringList shownTexts(ComputerList& list) {
    QStringList texts;
    for (auto* label : list.findChildren<QLabel*>()) {
        // Asks whether the label would show if the list did, so the answer does not depend on the
        // list itself being on screen.
        if (label->isVisibleTo(&list)) {
            texts.append(label->text());
        }
    }
    return texts;
}

TEST(ComputerListTest, EmptyViewTellsWhetherItIsStillSearching) {
    ComputerList list;
    list.show();
    QSignalSpy rescan(&list, &ComputerList::rescanRequested);
    // Fetched once while its visibility is still open; the same button is then followed through
    // both scanning states.
    auto* retry = buttonNamed(list, QStringLiteral("Искать снова"));
    ASSERT_NE(retry, nullptr);

    list.setScanning(true);
    EXPECT_EQ(shownTexts(list), (QStringList{"Поиск компьютеров…", kHint}));
    EXPECT_FALSE(retry->isVisible());

    list.setScanning(false);
    EXPECT_EQ(shownTexts(list), (QStringList{"Компьютеры не найдены", kHint}));
    ASSERT_TRUE(retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(rescan.count(), 1);
}

// One pointer is used before and after setAgents, so the button has to outlive the change from
// empty view to rows. One click in each state makes the expected count 2.
TEST(ComputerListTest, ConnectByAddressIsOfferedWithAndWithoutComputers) {
    ComputerList list;
    list.show();
    QSignalSpy asked(&list, &ComputerList::connectByAddressRequested);
    auto* byAddress = buttonNamed(list, QStringLiteral("Подключиться по адресу…"));
    ASSERT_NE(byAddress, nullptr);
    EXPECT_TRUE(byAddress->isVisible());
    byAddress->click();
    list.setAgents({agent("Studio", "linux", "192.0.2.10")});
    EXPECT_TRUE(byAddress->isVisible());
    byAddress->click();
    EXPECT_EQ(asked.count(), 2);
}

TEST(ComputerListTest, RowsShowNameAndSystemWithAddressInAnswerOrder) {
    ComputerList list;
    list.show();
    list.setAgents(
        {agent("Studio", "linux", "192.0.2.10"), agent("Office", "windows", "192.0.2.11")});
    // Lets the pending layout run; before that the y positions below would not be settled.
    QApplication::processEvents();
    const auto shown = rows(list);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0]->isVisible());
    EXPECT_LT(shown[0]->y(), shown[1]->y());
    // QRect's bottom() is y + height - 1, hence the extra -1. A row at y 0 with height 60 has
    // bottom 59, so a next row at y 68 gives 68 - 59 - 1 = 8 pixels of gap.
    EXPECT_EQ(shown[1]->y() - shown[0]->geometry().bottom() - 1, 8);
    EXPECT_EQ(shown[0]->accessibleName(), "Studio");
    EXPECT_EQ(shown[0]->accessibleDescription(), "linux · 192.0.2.10:45400");
    EXPECT_EQ(shown[1]->accessibleName(), "Office");
    EXPECT_EQ(shown[1]->subtitle(), "windows · 192.0.2.11:45400");
    EXPECT_EQ(shown[0]->focusPolicy(), Qt::StrongFocus);
    // With rows present no QLabel is visible: the empty view is gone, and the rows do not show
    // their texts through labels, so those are read through accessors instead.
    EXPECT_TRUE(shownTexts(list).isEmpty());
}

TEST(ComputerListTest, AComputerWithoutNameOrSystemReadsAsQuestionMarks) {
    // An address alone is enough for fromJson to give an agent; a missing name or system is no
    // parse failure.
    const auto unnamed = VeltoAgent::fromJson(QJsonObject{{"addr", "192.0.2.12:45400"}});
    ASSERT_TRUE(unnamed.has_value());
    ComputerList list;
    list.setAgents({*unnamed});
    ASSERT_EQ(rows(list).size(), 1);
    EXPECT_EQ(rows(list)[0]->accessibleName(), "?");
    EXPECT_EQ(rows(list)[0]->subtitle(), "? · 192.0.2.12:45400");
    // "?" gets the same picture as a word the badge code does not know, so both take the fallback.
    EXPECT_EQ(symbols::osLogo("?", 40, 1.0).toImage(), symbols::osLogo("beos", 40, 1.0).toImage());
}

TEST(ComputerListTest, BadgesDependOnTheExactSystemWord) {
    const QImage generic = symbols::osLogo(QStringLiteral("?"), 40, 1.0).toImage();
    const QStringList own = {"windows", "macos", "android", "linux"};
    // Checks each badge against the fallback and against the three others, so two systems sharing
    // one picture would fail.
    for (const QString& os : own) {
        const QImage badge = symbols::osLogo(os, 40, 1.0).toImage();
        EXPECT_NE(badge, generic) << os.toStdString();
        for (const QString& other : own) {
            if (other != os) {
                EXPECT_NE(badge, symbols::osLogo(other, 40, 1.0).toImage());
            }
        }
        // Case matters: "Windows" is not "windows".
        const QString shouted = os.left(1).toUpper() + os.mid(1);
        EXPECT_EQ(symbols::osLogo(shouted, 40, 1.0).toImage(), generic) << shouted.toStdString();
    }
}

// Input alternates between the rows, so a signal carrying the wrong computer breaks the expected
// order Office, Studio, Office, Studio.
TEST(ComputerListTest, RowsActivateByClickEnterAndSpace) {
    ComputerList list;
    list.show();
    list.setAgents(
        {agent("Studio", "linux", "192.0.2.10"), agent("Office", "macos", "192.0.2.11")});
    QSignalSpy activated(&list, &ComputerList::agentActivated);
    const auto shown = rows(list);
    QTest::mouseClick(shown[1], Qt::LeftButton);
    QTest::keyClick(shown[0], Qt::Key_Return);
    QTest::keyClick(shown[1], Qt::Key_Enter);
    QTest::keyClick(shown[0], Qt::Key_Space);
    ASSERT_EQ(activated.count(), 4);
    const QStringList expected = {"Office", "Studio", "Office", "Studio"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(activated[i][0].value<VeltoAgent>().name, expected[i]);
    }
}

TEST(ComputerListTest, ArrowsMoveBetweenRows) {
    ComputerList list;
    list.show();
    list.setAgents(
        {agent("Studio", "linux", "192.0.2.10"), agent("Office", "macos", "192.0.2.11")});
    const auto shown = rows(list);
    shown[0]->setFocus();
    QTest::keyClick(shown[0], Qt::Key_Down);
    // focusWidget() tells which child holds focus inside the list even when the window is not the
    // active one, where hasFocus() would be false.
    EXPECT_EQ(list.focusWidget(), shown[1]);
    QTest::keyClick(shown[1], Qt::Key_Up);
    EXPECT_EQ(list.focusWidget(), shown[0]);
}

TEST(ComputerListTest, PreviousRowsStayWhileScanningAndANewResultReplacesThem) {
    ComputerList list;
    list.show();
    list.setAgents({agent("Studio", "linux", "192.0.2.10")});
    list.setScanning(true);
    ASSERT_EQ(rows(list).size(), 1);
    EXPECT_TRUE(rows(list)[0]->isVisible());
    // Replaces the old rows instead of adding to them: Studio is gone and two rows remain, not
    // three.
    list.setAgents({agent("Office", "windows", "192.0.2.11"), agent("Den", "macos", "192.0.2.12")});
    list.setScanning(false);
    ASSERT_EQ(rows(list).size(), 2);
    EXPECT_EQ(rows(list)[0]->accessibleName(), "Office");
    // An empty result after the scan has ended brings back the "not found" view, not the searching
    // one.
    list.setAgents({});
    EXPECT_TRUE(rows(list).isEmpty());
    EXPECT_EQ(shownTexts(list), (QStringList{"Компьютеры не найдены", kHint}));
}

TEST(ComputerListTest, ThisComputerIsMarked) {
    ComputerList list;
    // The loopback address is what marks the first row; the name "Me" plays no part, and the mark
    // is appended to the accessible description.
    list.setAgents({agent("Me", "linux", "127.0.0.1"), agent("Studio", "linux", "192.0.2.10")});
    const auto shown = rows(list);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0]->isThisComputer());
    EXPECT_EQ(shown[0]->accessibleDescription(), "linux · 127.0.0.1:45400 · этот компьютер");
    EXPECT_FALSE(shown[1]->isThisComputer());
}

// The row being connected to shows it, to the eye and to screen readers; a computer that is not
// listed (typed by address) shows on the address button; a newer discovery keeps the mark.
TEST(ComputerListTest, TheComputerBeingConnectedToIsMarked) {
    ComputerList list;
    list.resize(480, 400);
    list.show();
    const VeltoAgent studio = agent("Studio", "linux", "192.0.2.10");
    list.setAgents({studio, agent("Den", "windows", "192.0.2.11")});
    // Collects name and description of each marked row, so one comparison covers the flag, the
    // spoken text and the absence of a second marked row.
    const auto busyRows = [&] {
        QStringList marked;
        for (ComputerRow* row : rows(list)) {
            if (row->isConnecting()) {
                marked << row->agent().name + " " + row->accessibleDescription();
            }
        }
        return marked;
    };
    list.setConnecting(studio);
    EXPECT_EQ(busyRows(), QStringList{"Studio linux · 192.0.2.10:45400 · подключение…"});
    // The same computers in swapped order: the mark has to follow the computer, not the row index.
    list.setAgents({agent("Den", "windows", "192.0.2.11"), studio});
    EXPECT_EQ(busyRows(), QStringList{"Studio linux · 192.0.2.10:45400 · подключение…"});
    list.setConnecting(std::nullopt);
    EXPECT_EQ(busyRows(), QStringList{});
    // Studio is now at index 1, and its description has lost the connecting suffix.
    EXPECT_EQ(rows(list)[1]->accessibleDescription(), "linux · 192.0.2.10:45400");

    // Matches no listed row, so no row may be marked and the address button takes over the message
    // until setConnecting(std::nullopt) restores its text.
    VeltoAgent typed = agent("studio.lan", "?", "192.0.2.50");
    list.setConnecting(typed);
    EXPECT_EQ(busyRows(), QStringList{});
    EXPECT_NE(buttonNamed(list, "Подключение к «studio.lan»…"), nullptr);
    list.setConnecting(std::nullopt);
    EXPECT_NE(buttonNamed(list, "Подключиться по адресу…"), nullptr);
}

} // namespace
} // namespace velto::app
