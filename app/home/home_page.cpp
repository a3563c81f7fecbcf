/*
 * Connects the parts of the home screen: widget signals and answers from the core arrive here,
 * change a few fields and are passed on to the widgets that show them. The constructor builds and
 * connects everything, then asks for the device's identity, checks for an update and starts the
 * first scan. Answers come back through callbacks, so overlapping scans and manual checks are held
 * back by flags. A chosen computer goes from the list through the connect flow to a pad on the
 * page stack, and both update checks end in the same prompt.
 */
#include "home/home_page.h"

#include "build_info.h"
#include "home/agent_card.h"
#include "home/agent_control.h"
#include "home/computer_list.h"
#include "home/connect_flow.h"
#include "home/home_dialogs.h"
#include "home/notice_bar.h"
#include "home/settings_dialog.h"
#include "home/top_bar.h"
#include "home/update_dialogs.h"
#include "pad/pad_page.h"
#include "shell/autostart.h"
#include "shell/page_stack.h"
#include "shell/shell_events.h"
#include "shell/theme.h"
#include "velto_ffi/velto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace velto::app {
namespace {

// Serves twice: how long the "checking" notice lasts, and the least time before the answer may
// replace it.
constexpr int kCheckingMs = 1000;

QString versionText() {
    return QString::fromUtf8(kVersion);
}

QPushButton* footer(QWidget* parent) {
    const QString text = QCoreApplication::translate("velto::app::HomePage",
                                                     "%1 · Velto — пульт для ПК в локальной сети")
                             .arg(versionText());
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("footer"));
    button->setAccessibleName(text);
    button->setAccessibleDescription(
        QCoreApplication::translate("velto::app::HomePage", "Проверить обновления"));
    button->setCursor(Qt::PointingHandCursor);
    // Enter presses it too, not only Space.
    button->setAutoDefault(true);
    button->setStyleSheet(
        QStringLiteral("#footer { background:transparent; border:1px solid transparent; "
                       "border-radius:6px; padding:2px 6px; color:%1; font-size:11pt; }"
                       "#footer:hover { color:%2; }"
                       "#footer:focus { border:1px solid %3; color:%2; }")
            .arg(theme::kTextDim.name(), theme::kText.name(), theme::kAccent.name()));
    return button;
}

} // namespace

// The disconnect callback reads `agent_` when it runs, not when it is built. `agent_` is assigned
// further down in the body, so nothing may trigger the callback before that.
HomePage::HomePage(const HomeDeps& deps, HomeOptions options, QWidget* parent)
    : QWidget(parent), deps_(deps), options_(std::move(options)),
      events_(new ShellEvents(
          deps.tray, deps.windows, deps.reallyExit, [this] { agent_->disconnectPeer(); })),
      tray_(deps.tray), topBar_(new TopBar(this)), card_(new AgentCard(this)),
      list_(new ComputerList(this)), notice_(new NoticeBar(this)) {
    events_->setParent(this);
    setAccessibleName(QStringLiteral("Velto"));
    // An empty function is replaced by the real one. The string tells the outcome: an `error` left
    // empty counts as success in `_setImmediateOnline()`.
    if (!options_.saveSettings) {
        options_.saveSettings = [](const AppSettings& settings) {
            QString error;
            saveAppSettings(settings, &error);
            return error;
        };
    }
    if (!options_.setAutostart) {
        options_.setAutostart = [](bool enabled, const QString& program) {
            QString error;
            setAutostart(enabled, program, &error);
            return error;
        };
    }
    const auto notice = [this](const QString& text) {
        notify(text, NoticeBar::kDefaultMs);
    };
    // The name is handed over as a function because `deviceName_` is still empty here; it is
    // filled later by the identity answer.
    agent_ = new AgentControl({.core = deps_.core,
                               .deviceName = [this] { return deviceName_; },
                               .notify = notice,
                               .pollInterval = options_.pollInterval},
                              this);
    session_ = new RemoteSession({.core = deps_.core, .reconnect = options_.reconnect}, this);
    // The notice bar is a child of this page, so the pad is taken off first and the reason appears
    // on the page then in view.
    connect(session_, &RemoteSession::gaveUp, this, [this](const QString& reason) {
        _closePad();
        notify(reason, NoticeBar::kDefaultMs);
    });
    connect_ = new ConnectFlow(
        {.session = *session_,
         .core = deps_.core,
         .deviceName = [this] { return deviceName_; },
         .askPin = [this](const PinPrompt& prompt) { return askPin(this, prompt); },
         .askLegacyConsent = [this](const QString& name) { return askLegacyConsent(this, name); },
         .notify = notice,
         .openPad =
             [this](const VeltoAgent& agent) {
                 _openPad(agent);
             }},
        this);

    // While the service is off the tray gets no peer, even if the state still carries one.
    connect(agent_, &AgentControl::changed, this, [this] {
        const AgentState& state = agent_->state();
        card_->display(state);
        tray_.show(state.on ? state.peer : std::nullopt);
    });
    connect(card_, &AgentCard::toggleRequested, agent_, &AgentControl::toggle);
    connect(card_, &AgentCard::disconnectRequested, agent_, &AgentControl::disconnectPeer);
    connect(topBar_, &TopBar::updateClicked, this, [this] {
        if (update_) {
            _promptUpdate(*update_);
        }
    });
    connect(topBar_, &TopBar::trustClicked, this, [this] { openTrust(this, deps_.core); });
    connect(topBar_, &TopBar::refreshClicked, this, &HomePage::_scan);
    connect(topBar_, &TopBar::settingsClicked, this, &HomePage::_openSettings);
    connect(list_, &ComputerList::agentActivated, connect_, &ConnectFlow::tapAgent);
    connect(connect_, &ConnectFlow::busyChanged, this,
            [this] { list_->setConnecting(connect_->connecting()); });
    connect(list_, &ComputerList::rescanRequested, this, &HomePage::_scan);
    connect(list_, &ComputerList::connectByAddressRequested, this, &HomePage::_connectByAddress);

    auto* version = footer(this);
    connect(version, &QPushButton::clicked, this, &HomePage::_manualCheck);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 0, 10, 8);
    bottom->addWidget(version);
    bottom->addStretch();
    auto* content = new QVBoxLayout;
    content->setContentsMargins(16, 8, 16, 8);
    content->setSpacing(16);
    content->addWidget(card_);
    content->addWidget(list_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar_);
    layout->addLayout(content, 1);
    layout->addLayout(bottom);

    // Start, in this order: the events above, then the device's name, the update check, the
    // first discovery and the agent's state. The agent's state waits for the name, which a
    // service started at once announces.
    deps_.core.identity(QString(), this, [this](const QJsonObject& identity) {
        deviceName_ = identity.value(QLatin1String("name")).toString();
        _initAgent();
    });
    _checkUpdate();
    _scan();
}

// Qt deletes the remaining children in the base destructor, after this class's own fields are
// gone. `agent_` holds callbacks that read those fields, and `events_` holds one that uses
// `agent_`, so the events go and the poll stops while all of it still exists. Deleting `events_`
// by hand also takes it off the child list, so it is not deleted twice.
HomePage::~HomePage() {
    delete events_;
    agent_->stopPoll();
}

void HomePage::notify(const QString& text, int durationMs) {
    notice_->notify(text, durationMs);
}

// Runs at start, from the refresh button and from the list's rescan request. A call during a scan
// is dropped, not queued, and the flag falls in the answer, so `discover()` has to call back
// before another scan can start.
void HomePage::_scan() {
    if (scanning_) {
        return;
    }
    scanning_ = true;
    topBar_->setScanning(true);
    list_->setScanning(true);
    deps_.core.discover(this, [this](std::optional<QList<VeltoAgent>> found) {
        // Nothing (the worker failed) reads as nothing found.
        agents_ = found.value_or(QList<VeltoAgent>{});
        scanning_ = false;
        // The list receives its new entries before it leaves the scanning state, so it does not
        // end a scan still holding the old ones.
        list_->setAgents(agents_);
        list_->setScanning(false);
        topBar_->setScanning(false);
    });
}

void HomePage::_initAgent() {
    immediateOnline_ = readAppSettings().immediateOnline;
    agent_->restore(immediateOnline_);
}

// `open()` returns at once, and the dialog deletes itself when closed. The guard then turns null,
// so a request handled later does not touch a dead dialog.
void HomePage::_openSettings() {
    auto* dialog = new SettingsDialog(immediateOnline_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<SettingsDialog> guard(dialog);
    connect(dialog, &SettingsDialog::immediateOnlineRequested, this,
            [this, guard](bool value) { _setImmediateOnline(value, guard); });
    dialog->open();
}

// The switch does not move by itself, so this method has to show the value. Saving and autostart
// are tried independently: a failed save does not keep autostart from being set, and neither
// failure takes the value back.
void HomePage::_setImmediateOnline(bool value, const QPointer<SettingsDialog>& dialog) {
    immediateOnline_ = value;
    if (dialog) {
        dialog->setImmediateOnline(value);
    }
    // The option still holds for this run when a file cannot be written; the person is told
    // that it will not last.
    QStringList problems;
    const QString unsaved = options_.saveSettings(AppSettings{.immediateOnline = value});
    if (!unsaved.isEmpty()) {
        problems << tr("Не удалось сохранить настройки: %1").arg(unsaved);
    }
    const QString unapplied = options_.setAutostart(value, deps_.programPath);
    if (!unapplied.isEmpty()) {
        problems << tr("Не удалось настроить автозапуск: %1").arg(unapplied);
    }
    if (!problems.isEmpty()) {
        // Both problems go into one notice, joined by a line break, because a second `notify()`
        // would replace the first.
        notify(problems.join(QLatin1Char('\n')), NoticeBar::kDefaultMs);
    }
    // Switching the setting off leaves a running service alone.
    if (value && !agent_->state().on) {
        agent_->toggle(true);
    }
    if (dialog) {
        dialog->setImmediateOnline(immediateOnline_);
    }
}

void HomePage::_openPad(const VeltoAgent& agent) {
    auto* pad = new PadPage(deps_.core, *session_, agent.name);
    pad_ = pad;
    connect(pad, &PadPage::closed, this, &HomePage::_closePad);
    deps_.pages.push(pad);
}

// Reached from the pad's own `closed` signal and from a session that gave up. Comparing with the
// current page keeps a second call, or one after the pad is gone, from popping some other page.
void HomePage::_closePad() {
    if (pad_ && deps_.pages.currentWidget() == pad_) {
        deps_.pages.pop();
    }
}

void HomePage::_connectByAddress() {
    // One connect at a time: the dialog would only start a second one.
    if (connect_->busy()) {
        return;
    }
    if (const std::optional<QString> typed = askAddress(this)) {
        connect_->connectToAddress(*typed);
    }
}

void HomePage::_checkUpdate() {
    if (deps_.updates == nullptr) {
        return;
    }
    // At start a refused manifest is not worth a notice; the manual check says it.
    deps_.updates->checkUpdate(this, [this](const UpdateCheck& found) {
        if (found.update) {
            _showUpdate(*found.update);
        }
    });
}

// Further presses are ignored until the answer is shown, as `checking_` falls inside the delayed
// part and not when the check returns.
void HomePage::_manualCheck() {
    if (checking_) {
        return;
    }
    checking_ = true;
    notify(tr("Проверяю обновления…"), kCheckingMs);
    // Shared ownership, because the timer has to outlive this call and the callback that holds it
    // may be copied.
    auto shown = std::make_shared<QElapsedTimer>();
    shown->start();
    auto answer = [this, shown](const UpdateCheck& found) {
        // The first notice stays its full second, however fast the check was.
        const int rest = static_cast<int>(qMax<qint64>(0, kCheckingMs - shown->elapsed()));
        QTimer::singleShot(rest, this, [this, found] {
            checking_ = false;
            if (found.update) {
                _showUpdate(*found.update);
            } else if (found.refused) {
                notify(manifestRefusalText(*found.refused), NoticeBar::kDefaultMs);
            } else {
                notify(tr("У вас последняя версия (%1)").arg(versionText()), NoticeBar::kDefaultMs);
            }
        });
    };
    if (deps_.updates == nullptr) {
        answer({});
        return;
    }
    deps_.updates->checkUpdate(this, std::move(answer));
}

// `update_` is filled before the prompt opens, so dismissing the prompt still leaves the top bar
// able to open it again.
void HomePage::_showUpdate(const UpdateInfo& update) {
    update_ = update;
    topBar_->setUpdate(update_);
    _promptUpdate(update);
}

void HomePage::_promptUpdate(const UpdateInfo& update) {
    // A closed prompt is deleted a little later by the event loop, so a pointer that is not null
    // may still refer to a hidden one; visibility decides whether it is reused.
    if (prompt_ && prompt_->isVisible()) {
        prompt_->raise();
        prompt_->activateWindow();
        return;
    }
    auto* prompt = new UpdatePrompt(update, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt_ = prompt;
    // The handler keeps its own copy: the parameter may refer to `update_`, which a later check
    // can overwrite while the prompt is open.
    connect(prompt, &QDialog::accepted, this, [this, update] { _startUpdate(update); });
    prompt->open();
}

void HomePage::_startUpdate(const UpdateInfo& update) {
    if (deps_.updates == nullptr) {
        return;
    }
    auto* dialog = new UpdateProgressDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<UpdateProgressDialog> guard(dialog);
    dialog->open();
    // On success the process ends here; a failure turns the dialog into its reason, and
    // `update_` stays, so the top bar keeps its action.
    deps_.updates->applyUpdate(
        update, this,
        [guard](double fraction) {
            if (guard) {
                guard->setProgress(fraction);
            }
        },
        [guard](const UpdateFailure& failure) {
            if (guard) {
                guard->fail(updateFailureText(failure));
            }
        });
}

} // namespace velto::app
