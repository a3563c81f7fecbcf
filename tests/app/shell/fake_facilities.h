/*
 * Stands in for the desktop's tray and window manager by appending a line of text to a caller's
 * list for each action. Give both fakes the same list and a test can check the order of calls
 * across them. Public flags script the answers, while plain getters return remembered state and
 * log nothing. The list is held by reference and must outlive the fakes.
 */
#pragma once

#include "shell/facilities.h"

#include <QStringList>

namespace velto::app::testing {

// Facilities that write what is asked of them into one shared log.
class FakeTray : public Tray {
  public:
    explicit FakeTray(QStringList& log) : log_(log) {}
    bool setIcon(const QString& path) override {
        log_ << "tray.setIcon " + path;
        // A failing setIcon also marks an icon that was shown before as gone.
        shown_ = iconWorks;
        return iconWorks;
    }
    bool setToolTip(const QString& text) override {
        log_ << "tray.setToolTip " + text;
        return true;
    }
    bool setContextMenu(const QList<TrayMenuItem>& items) override {
        QStringList labels;
        for (const auto& item : items) {
            // Logged as key=label joined by commas, for example "open=Open,---,quit=Quit".
            labels << (item.separator ? QStringLiteral("---") : item.key + "=" + item.label);
        }
        log_ << "tray.setContextMenu " + labels.join(',');
        items_ = items;
        return true;
    }
    void popUpContextMenu() override { log_ << "tray.popUp"; }
    bool destroy() override {
        log_ << "tray.destroy";
        shown_ = false;
        return true;
    }
    bool isShown() const override { return shown_; }
    QList<TrayMenuItem> menu() const override { return items_; }

    bool iconWorks = true;

  private:
    QStringList& log_;
    QList<TrayMenuItem> items_;
    bool shown_ = false;
};

class FakeWindowManager : public WindowManager {
  public:
    explicit FakeWindowManager(QStringList& log) : log_(log) {}
    bool ensureInitialized() override {
        log_ << "windows.init";
        return available;
    }
    void setPreventClose(bool prevent) override {
        // The bool is written as a number, so the log reads "windows.preventClose 1" or
        // "windows.preventClose 0".
        log_ << QStringLiteral("windows.preventClose %1").arg(prevent);
        prevent_ = prevent;
    }
    bool isPreventClose() const override { return prevent_; }
    bool isMinimized() const override { return minimized; }
    void show() override { log_ << "windows.show"; }
    void focus() override { log_ << "windows.focus"; }
    void restore() override { log_ << "windows.restore"; }
    void hide() override { log_ << "windows.hide"; }

    bool available = true;
    // Set by the test alone; restore() and hide() log their call but leave it unchanged.
    bool minimized = false;

  private:
    QStringList& log_;
    bool prevent_ = false;
};

} // namespace velto::app::testing
