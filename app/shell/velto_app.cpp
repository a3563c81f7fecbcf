#include "shell/velto_app.h"

#include "shell/data_dir.h"
#include "shell/facilities.h"
#include "shell/page_stack.h"
#include "shell/tray_presence.h"
#include "velto_ffi/velto.h"

#include <utility>

namespace velto::app {

VeltoApp::VeltoApp(AppDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), view_(new PageStack) {}

VeltoApp::~VeltoApp() = default;

void VeltoApp::start() {
    // The data directory is the first core call, which also loads the library. Failures are
    // left to the core's own default.
    if (!deps_.dataDir.isEmpty()) {
        // Should the copy of an older identity fail, that identity goes on serving: a new one
        // would be unknown to every paired device.
        const bool adopted = adoptLegacyIdentity(deps_.legacyDataDir, deps_.dataDir);
        try {
            deps_.core.setDataDir(adopted ? deps_.dataDir : deps_.legacyDataDir);
        } catch (const CoreUnavailable&) {
        }
    }

    // One guarded group: a failure skips the rest of it.
    if (windows_ != nullptr && windows_->ensureInitialized()) {
        windows_->setPreventClose(true);
        initTray();
    }

    HomeDeps home{deps_.core,       *view_,        tray_,
                  windows_,         deps_.updates, [this] { reallyExit(); },
                  deps_.programPath};
    view_->push(deps_.makeHome(home));
}

bool VeltoApp::initTray() {
    if (tray_ == nullptr || !tray_->setIcon(TrayPresence::kIcon)) {
        return false;
    }
    tray_->setToolTip(QStringLiteral("Velto"));
    return tray_->setContextMenu(trayMenu());
}

void VeltoApp::reallyExit() {
    if (windows_ != nullptr) {
        windows_->setPreventClose(false);
    }
    if (tray_ != nullptr) {
        tray_->destroy();
    }
    deps_.exitProcess(0);
}

} // namespace velto::app
