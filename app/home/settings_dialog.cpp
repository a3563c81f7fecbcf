/*
 * Builds the settings dialog around its one option and keeps no state besides the switch. Pressing
 * the switch sends `immediateOnlineRequested` to the owner, and the switch moves when the owner
 * answers with `setImmediateOnline()`. Requests go out at once, so closing the dialog has nothing
 * left to save.
 */
#include "home/settings_dialog.h"

#include "home/square_switch.h"
#include "shell/heading.h"
#include "shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::app {

SettingsDialog::SettingsDialog(bool immediateOnline, QWidget* parent)
    : QDialog(parent), switch_(new SquareSwitch(this)) {
    setWindowTitle(tr("Настройки"));
    setAccessibleName(tr("Настройки"));
    setFixedWidth(420);

    auto* heading = new QLabel(tr("Настройки"), this);
    makeHeading(*heading, HeadingSize::large);

    // The setting itself: its title, what it does, and its switch.
    const QString settingTitle = tr("Сразу Online");
    const QString settingDescription =
        tr("Запускать Velto с системой и сразу включать «Управление этим ПК» — код для "
           "подключения виден на старте.");
    auto* title = new QLabel(settingTitle, this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* description = new QLabel(settingDescription, this);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color:%1;").arg(theme::kTextDim.name()));
    // The switch has no text of its own, so screen readers are given the words of the two labels
    // beside it.
    switch_->setAccessibleName(settingTitle);
    switch_->setAccessibleDescription(settingDescription);
    switch_->setChecked(immediateOnline);
    connect(switch_, &SquareSwitch::toggleRequested, this,
            &SettingsDialog::immediateOnlineRequested);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(description);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addLayout(texts, 1);
    row->addWidget(switch_, 0, Qt::AlignVCenter);

    auto* done = new QPushButton(tr("Готово"), this);
    done->setProperty("accent", true);
    done->setAccessibleName(tr("Готово"));
    // Otherwise Qt could let Enter press this button, the dialog's only push button, from
    // elsewhere in the dialog.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(done);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(18);
    layout->addWidget(heading);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // The keyboard starts on the switch, where Space and Enter both ask for the change.
    switch_->setFocus();
}

// `setChecked()` does not emit `toggleRequested`, so answering a request cannot start another one.
void SettingsDialog::setImmediateOnline(bool value) {
    switch_->setChecked(value);
}

} // namespace velto::app
