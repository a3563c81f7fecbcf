#pragma once

#include "pad/remote_session.h"
#include "shell/app_settings.h"
#include "shell/home_deps.h"
#include "shell/tray_presence.h"
#include "shell/update_service.h"
#include "velto_ffi/velto_agent.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace velto::app {

class AgentCard;
class AgentControl;
class ComputerList;
class ConnectFlow;
class NoticeBar;
class SettingsDialog;
class ShellEvents;
class TopBar;
class UpdatePrompt;

// What the home screen does besides the core: defaults are the product's.
struct HomeOptions {
    // Period of the agent status poll.
    std::chrono::milliseconds pollInterval{2000};
    // How a lost session with a computer is taken up again.
    ReconnectPolicy reconnect;
    // Saving the settings file and applying start with the system; the real ones when empty.
    // Each returns why it failed, in the person's language; empty when it worked.
    std::function<QString(const AppSettings&)> saveSettings;
    std::function<QString(bool enabled, const QString& program)> setAutostart;
};

// The program's only top-level screen: top bar, the card for control of this computer, the
// computer list and the footer with the version. It receives the tray and window events while
// it lives.
class HomePage : public QWidget {
    Q_OBJECT
  public:
    explicit HomePage(const HomeDeps& deps, HomeOptions options = {}, QWidget* parent = nullptr);
    ~HomePage() override;

    // A transient notice at the bottom of the window.
    void notify(const QString& text, int durationMs);

  private:
    void _checkUpdate();
    void _manualCheck();
    void _promptUpdate(const UpdateInfo& update);
    void _startUpdate(const UpdateInfo& update);
    void _showUpdate(const UpdateInfo& update);
    void _scan();
    void _initAgent();
    void _openSettings();
    void _setImmediateOnline(bool value, const QPointer<SettingsDialog>& dialog);
    void _openPad(const VeltoAgent& agent);
    void _closePad();
    void _connectByAddress();

    HomeDeps deps_;
    HomeOptions options_;
    // Tray and window events; deleted first on disposal, so none arrives at a half-gone page.
    ShellEvents* events_;

    QString deviceName_;
    QList<VeltoAgent> agents_;
    bool scanning_ = false;
    bool immediateOnline_ = false;
    std::optional<UpdateInfo> update_;
    // A manual check is under way; further taps on the footer wait for it.
    bool checking_ = false;

    AgentControl* agent_;
    // The one session with a computer this program controls; outlives the pad pages.
    RemoteSession* session_;
    ConnectFlow* connect_;
    TrayPresence tray_;
    // The pad while it is open.
    QPointer<QWidget> pad_;
    TopBar* topBar_;
    AgentCard* card_;
    ComputerList* list_;
    NoticeBar* notice_;
    // The update prompt while it is open, so a second one is not stacked on it.
    QPointer<UpdatePrompt> prompt_;
};

} // namespace velto::app
