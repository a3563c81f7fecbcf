#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The two platform facilities the host registers with the app. The app uses only these
// operations; the host implements them with Qt, tests with fakes.
namespace velto::app {

// One entry of the tray menu; `id` is what a click reports back.
struct TrayMenuItem {
    int id = 0;
    // "show", "exit"; empty for a separator.
    QString key;
    QString label;
    bool separator = false;
    bool enabled = true;
};

// The tray icon. Its events are signals, received by the home screen while it lives.
class Tray : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Each returns false when the platform refused.
    virtual bool setIcon(const QString& resourcePath) = 0;
    virtual bool setToolTip(const QString& text) = 0;
    virtual bool setContextMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void popUpContextMenu() = 0;
    virtual bool destroy() = 0;
    // True while an icon is actually shown in a tray on the desktop.
    virtual bool isShown() const = 0;
    // The installed menu, for mapping a clicked id back to its item.
    virtual QList<TrayMenuItem> menu() const = 0;

  signals:
    void primaryPressed();
    void secondaryPressed();
    void menuItemClicked(int id);
};

// Window management: close prevention and showing or hiding the main window.
class WindowManager : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // False when the facility is unavailable.
    virtual bool ensureInitialized() = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void restore() = 0;
    virtual void hide() = 0;

  signals:
    // The close button was pressed while close prevention is on; the window stays.
    void closeRequested();
};

} // namespace velto::app
