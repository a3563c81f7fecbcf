#include "home/dialog_frame.h"

#include "shell/heading.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::app {

DialogFrame::DialogFrame(QWidget* parent,
                         const QString& title,
                         const QString& confirmText,
                         Confirm kind)
    : dialog(new QDialog(parent)), body(new QVBoxLayout),
      cancel(new QPushButton(QCoreApplication::translate("velto::app::DialogFrame", "Отмена"),
                             dialog)),
      confirm(new QPushButton(confirmText, dialog)) {
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(380);
    auto* heading = new QLabel(title, dialog);
    // Headings may carry a name another device chose: never read as markup.
    heading->setTextFormat(Qt::PlainText);
    makeHeading(*heading, HeadingSize::medium);
    heading->setWordWrap(true);

    cancel->setAccessibleName(cancel->text());
    confirm->setAccessibleName(confirmText);
    confirm->setProperty(kind == Confirm::Accent ? "accent" : "danger", true);
    // What cannot be undone is never one stray Enter away.
    QPushButton* byEnter = kind == Confirm::Accent ? confirm : cancel;
    QPushButton* other = byEnter == confirm ? cancel : confirm;
    other->setAutoDefault(false);
    byEnter->setDefault(true);
    // Keyboard users start on that button; dialogs with a field move the focus there.
    byEnter->setFocus();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    body->setSpacing(10);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addLayout(body);
    layout->addLayout(buttons);
}

bool DialogFrame::run() {
    return runForText(nullptr).has_value();
}

std::optional<QString> DialogFrame::runForText(QLineEdit* field) {
    // The parent may be deleted while the dialog's event loop runs, taking the dialog along.
    QPointer<QDialog> guard(dialog);
    const int result = guard->exec();
    if (!guard) {
        return std::nullopt;
    }
    std::optional<QString> text;
    if (result == QDialog::Accepted) {
        text = field != nullptr ? field->text() : QString();
    }
    delete guard.data();
    return text;
}

} // namespace velto::app
