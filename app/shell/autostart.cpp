#include "shell/autostart.h"

#include "shell/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velto::app {
namespace {

// C0 and C1 controls and DEL. A desktop entry's value cannot hold most of them and a line
// break would start a key of its own; refused rather than escaped, as launchers differ in how
// they read escapes.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

} // namespace

QString autostartFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are invalid by the base directory rules and are ignored.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        // Not QDir::homePath(): without HOME it is the root directory.
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            return {};
        }
        config = home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/velto.desktop");
}

QString desktopExecQuote(const QString& path) {
    // Inside double quotes a desktop entry escapes ", `, $ and \ with a backslash; the
    // string value itself then doubles every backslash.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A literal percent sign is written twice, or it reads as a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool setAutostart(bool enabled, const QString& program, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const QString path = autostartFile();
    if (path.isEmpty()) {
        return fail(noHomeReason());
    }
    if (!enabled) {
        QFile entry(path);
        if (entry.exists() && !entry.remove()) {
            return fail(path + QStringLiteral(" — ") + entry.errorString());
        }
        return true;
    }
    if (hasControlCharacter(program)) {
        return fail(QCoreApplication::translate("velto::app::Autostart",
                                                "в пути к программе есть управляющие символы"));
    }
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        return fail(
            QCoreApplication::translate("velto::app::Autostart", "не удалось создать папку %1")
                .arg(dir));
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Velto\n"
                                         "Comment=Пульт для компьютера в локальной сети\n"
                                         "Exec=%1 --hidden\n"
                                         "Icon=velto\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecQuote(program));
    QSaveFile file(path);
    const QByteArray bytes = entry.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return fail(path + QStringLiteral(" — ") + file.errorString());
    }
    return true;
}

} // namespace velto::app
