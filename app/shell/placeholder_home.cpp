/*
 * Builds a bare home screen of two labels and passes the tray and window facilities on to a
 * ShellEvents that lives as long as the widget.
 */
#include "shell/placeholder_home.h"

#include "shell/shell_events.h"
#include "velto_ffi/velto.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velto::app {

PlaceholderHome::PlaceholderHome(const HomeDeps& deps, QWidget* parent)
    : QWidget(parent), events_(new ShellEvents(deps.tray, deps.windows, deps.reallyExit)) {
    events_->setParent(this);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Velto"), this);
    title->setAccessibleName(QStringLiteral("Velto"));
    // Read once at construction, so a later change of the name does not reach the label.
    const QString name = deps.core.identity(QString()).value(QLatin1String("name")).toString();
    auto* device = new QLabel(name, this);
    device->setAccessibleName(QStringLiteral("Имя устройства"));
    layout->addWidget(title);
    layout->addWidget(device);
    layout->addStretch();
}

} // namespace velto::app
