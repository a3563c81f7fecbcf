/*
 * Builds a home screen on the fakes and reads it back for the tests derived from it. The
 * constructor redirects the environment, start() makes the page from deps() and hands back the
 * queued answers, and the helpers find widgets by object name. Settings files, fake answers and
 * the updater have to be in place before start().
 */
#pragma once

#include "home/agent_card.h"
#include "home/home_page.h"
#include "home/notice_bar.h"
#include "home_fakes.h"
#include "shell/page_stack.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace velto::app::testing {

// A home screen over fakes, with HOME and XDG_CONFIG_HOME in a fresh directory.
class HomeTest : public ::testing::Test {
  protected:
    HomeTest() {
        // The members are built before this body, so home() already has its directory; the page is
        // made later and sees both variables.
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + "/.config").toUtf8());
    }

    QString home() const { return QString::fromStdString(dir_.path().string()); }

    void writeSettings(const QByteArray& content) {
        QDir().mkpath(home() + "/.velto");
        QFile file(home() + "/.velto/app-settings.json");
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Reads updates at the time of the call, where null means no updater. An exit is counted in
    // exits instead of ending the process.
    HomeDeps deps() {
        return HomeDeps{.core = core,
                        .pages = pages,
                        .tray = &tray,
                        .windows = &windows,
                        .updates = updates,
                        .reallyExit = [this] { ++exits; },
                        .programPath = "/opt/velto/bin/velto"};
    }

    // A home screen whose start has been answered.
    HomePage& start(HomeOptions options = {}) {
        // The new page is built before the assignment destroys an old one, so a test that starts
        // twice resets page first.
        page = std::make_unique<HomePage>(deps(), std::move(options));
        page->resize(480, 720);
        settle();
        return *page;
    }

    // Every answer of the fake core handed back, also those the answers led to.
    void settle() { EXPECT_TRUE(core.settle()); }

    template <typename T> T* child(const char* name) const {
        T* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString notice() const { return child<NoticeBar>("notice")->text(); }
    QString pinShown() const {
        // isVisibleTo asks whether the area would show if the page did, so the page need not be on
        // screen.
        return child<QWidget>("pinArea")->isVisibleTo(page.get()) ? child<QLabel>("pin")->text()
                                                                  : QString();
    }
    QString agentStatus() const { return child<QLabel>("agentStatus")->text(); }
    QTimer* poll() const { return child<QTimer>("agentPoll"); }

    velto::testing::TempDir dir_;
    FakeCore core;
    PageStack pages;
    FakeTray tray;
    FakeWindows windows;
    UpdateService* updates = nullptr;
    int exits = 0;
    // Declared last and so destroyed first, while the core, tray and windows above still exist.
    std::unique_ptr<HomePage> page;
};

} // namespace velto::app::testing
