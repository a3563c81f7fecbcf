// velto: the desktop program. Opens the main window, registers the screen, tray and window
// facilities and starts the user interface in it.
#include "app_delegate.h"
#include "build_info.h"
#include "home/home_page.h"
#include "main_window.h"
#include "qt_tray.h"
#include "qt_window_manager.h"
#include "shell/data_dir.h"
#include "shell/page_stack.h"
#include "shell/ui_language.h"
#include "shell/velto_app.h"
#include "single_instance.h"
#include "updater/system_updater.h"
#include "velto_ffi/velto.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            return true;
        }
    }
    return false;
}

// Where velto-cli kept the identity before it moved to the data directory.
QString legacyDataDir() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/.velto");
}

} // namespace

int main(int argc, char** argv) {
    using namespace velto;
    if (hasFlag(argc, argv, "--version")) {
        std::printf("Velto %s (build %d)\n", app::kVersion, app::kBuild);
        return 0;
    }
    // Started with the session: stay in the tray, when there is one.
    const bool hidden = hasFlag(argc, argv, "--hidden");
    const QString dataDir = app::appDataDir();
    if (dataDir.isEmpty()) {
        // Keys, pairings and settings would land wherever the program happened to start.
        std::fprintf(stderr, "velto: не задан домашний каталог (HOME): ключи и настройки "
                             "некуда сохранить. Задайте HOME или XDG_DATA_HOME.\n");
        return 1;
    }

    QApplication application(argc, argv);
    host::AppDelegate::configure(application);
    // The person's language (English for any but Russian), before any text is made.
    const std::unique_ptr<QTranslator> translation = app::installTranslation(QLocale::system());

    host::SingleInstance instance(host::SingleInstance::defaultDirectory(dataDir));
    if (instance.claim() == host::SingleInstance::Start::handedOver) {
        return 0;
    }

    // The core's threads may be busy with a session or the agent service: the process ends
    // without running their libraries' static destructors.
    auto exitProcess = [&instance](int status) {
        instance.close();
        std::fflush(nullptr);
        std::_Exit(status);
    };

    app::Velto core;
    host::MainWindow window([&exitProcess] { exitProcess(0); });
    // An update that installs ends the program the way the tray's "Закрыть" does.
    app::VeltoApp* root = nullptr;
    QNetworkAccessManager network;
    const std::unique_ptr<app::Updater> updater = app::makeSystemUpdater(
        network, dataDir, QCoreApplication::applicationFilePath(), [&root](int) {
            if (root != nullptr) {
                root->reallyExit();
            }
        });
    app::VeltoApp velto({.core = core,
                         .updates = updater.get(),
                         .dataDir = dataDir,
                         .legacyDataDir = legacyDataDir(),
                         .programPath = QCoreApplication::applicationFilePath(),
                         .exitProcess = exitProcess,
                         .makeHome = [](const app::HomeDeps& deps) -> QWidget* {
                             return new app::HomePage(deps);
                         }});
    root = &velto;
    window.setCentralWidget(velto.view());

    host::QtTray tray;
    host::QtWindowManager windows(&window);
    window.setWindowManager(&windows);
    velto.registerTray(&tray);
    velto.registerWindowManager(&windows);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.placeCentred(screen->availableGeometry());
    }
    velto.start();

    QObject::connect(&instance, &host::SingleInstance::showRequested, &window, [&window] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
    if (!hidden || !tray.isShown()) {
        window.show();
    }
    exitProcess(application.exec());
}
