/*
 * Puts the outcome of an update into Russian sentences and builds the dialogs that offer an update
 * and follow its download. The text functions keep no state: a reason goes in, a finished sentence
 * comes out. The progress dialog starts as a busy bar, turns into a percentage with the first
 * positive fraction, and may end in a failure view. The flag stopped_ ties that together, since it
 * shuts out late progress and is what lets the dialog close.
 */
#include "home/update_dialogs.h"

#include "shell/heading.h"
#include "shell/theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velto::app {
namespace {

// Headings may carry manifest text (the version): always plain text, never markup.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    makeHeading(*label, HeadingSize::large);
    return label;
}

QString failureLine(const UpdateFailure& failure) {
    using Reason = UpdateFailure::Reason;
    // Install breaks out to the sentence after the switch, which also catches a value outside the
    // enum, so the function returns text for every input.
    switch (failure.reason) {
    case Reason::Download:
        // The detail goes in with one arg() call, so a sequence such as %20 inside it stays as it
        // is; a second chained arg() would take it for a marker.
        return QCoreApplication::translate("velto::app::UpdateDialogs",
                                           "Не удалось загрузить обновление: %1")
            .arg(failure.detail);
    // No detail here or in the next two cases: the sentence stands alone and failure.detail is
    // dropped.
    case Reason::TooLarge:
        return QCoreApplication::translate(
            "velto::app::UpdateDialogs", "Не удалось загрузить обновление: архив слишком большой");
    case Reason::Signature:
        return QCoreApplication::translate(
            "velto::app::UpdateDialogs",
            "Обновление отклонено: подпись архива не прошла проверку. Ничего не изменено.");
    case Reason::NotSelfContained:
        return QCoreApplication::translate("velto::app::UpdateDialogs",
                                           "Эта установка Velto не обновляется сама");
    case Reason::OthersCanWrite:
        return QCoreApplication::translate(
                   "velto::app::UpdateDialogs",
                   "Velto не обновляет себя там, где файлы могут менять другие пользователи: %1")
            .arg(failure.detail);
    case Reason::NotOwned:
        return QCoreApplication::translate(
                   "velto::app::UpdateDialogs",
                   "Velto не обновляет себя в папке другого пользователя: %1")
            .arg(failure.detail);
    case Reason::NotWritable:
        return QCoreApplication::translate("velto::app::UpdateDialogs",
                                           "Нет права записи в папку с Velto: %1")
            .arg(failure.detail);
    case Reason::Install:
        break;
    }
    return QCoreApplication::translate("velto::app::UpdateDialogs",
                                       "Не удалось запустить установку: %1")
        .arg(failure.detail);
}

} // namespace

QString updateFailureText(const UpdateFailure& failure) {
    QString text = failureLine(failure);
    if (failure.openedInBrowser) {
        text += QLatin1Char('\n') + QCoreApplication::translate("velto::app::UpdateDialogs",
                                                                "Адрес архива открыт в браузере.");
    }
    return text;
}

QString manifestRefusalText(ManifestRefusal refusal) {
    // Stays empty when no case matches, which would end the sentence at its colon, so a new
    // enumerator needs a case of its own.
    QString reason;
    switch (refusal) {
    case ManifestRefusal::Unverified:
        reason = QCoreApplication::translate("velto::app::UpdateDialogs",
                                             "описание не подписано ключом выпуска");
        break;
    case ManifestRefusal::Replayed:
        reason = QCoreApplication::translate("velto::app::UpdateDialogs",
                                             "описание старше уже полученного");
        break;
    case ManifestRefusal::InsecureAddress:
        reason = QCoreApplication::translate("velto::app::UpdateDialogs",
                                             "архив предлагается не по https");
        break;
    }
    return QCoreApplication::translate("velto::app::UpdateDialogs", "Обновление отклонено: %1")
        .arg(reason);
}

UpdatePrompt::UpdatePrompt(const UpdateInfo& update, QWidget* parent) : QDialog(parent) {
    const QString title = tr("Обновление %1").arg(update.version);
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(380);
    setMaximumWidth(520);

    auto* body = new QLabel(
        update.notes.isEmpty() ? tr("Доступна новая версия Velto.") : update.notes, this);
    body->setObjectName(QStringLiteral("notes"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* later = new QPushButton(tr("Позже"), this);
    later->setAccessibleName(later->text());
    // Push buttons in a dialog are auto-default, so the focused one would take over as default;
    // switching this off leaves that role to apply.
    later->setAutoDefault(false);
    auto* apply = new QPushButton(tr("Обновить"), this);
    apply->setAccessibleName(apply->text());
    apply->setProperty("accent", true);
    apply->setDefault(true);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(apply);

    auto* headingLabel = heading(title, this);
    headingLabel->setObjectName(QStringLiteral("heading"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(headingLabel);
    layout->addWidget(body);
    layout->addLayout(buttons);
    apply->setFocus();
}

// CustomizeWindowHint with only the title hint leaves out the close button, though a window
// manager may still ask to close, which closeEvent answers.
UpdateProgressDialog::UpdateProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      heading_(heading(tr("Загрузка обновления"), this)), bar_(new QProgressBar(this)),
      text_(new QLabel(tr("Подготовка…"), this)), failure_(new QLabel(this)),
      close_(new QPushButton(tr("Закрыть"), this)) {
    const QString title = heading_->text();
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedWidth(380);
    // Equal limits of 0 make Qt show a busy bar until setProgress gives it a real range.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(10);
    bar_->setAccessibleName(title);
    text_->setObjectName(QStringLiteral("progressText"));
    text_->setStyleSheet(QStringLiteral("color:%1;").arg(theme::kTextDim.name()));
    // The reason may quote a server's or the system's words: plain text.
    failure_->setObjectName(QStringLiteral("failureText"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->hide();
    close_->setAccessibleName(close_->text());
    close_->hide();
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);
    layout->addWidget(heading_);
    layout->addWidget(bar_);
    layout->addWidget(text_);
    layout->addWidget(failure_);
    layout->addLayout(buttons);
}

void UpdateProgressDialog::setProgress(double fraction) {
    // Written as a negation so that NaN is turned away together with zero and negatives, as an
    // ordering comparison with NaN is false. A report that arrives after fail() is dropped too.
    if (!(fraction > 0) || stopped_) {
        return;
    }
    fraction = std::min(fraction, 1.0);
    bar_->setRange(0, 1000);
    // Thousandths move the bar more finely than the whole percents in the text: 0.4567 gives 457
    // of 1000 and 46%, and 1.3, capped above, gives 1000 and 100%.
    bar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    const QString percent = tr("%1%", "download progress").arg(std::lround(fraction * 100));
    text_->setText(percent);
    text_->setAccessibleName(percent);
}

void UpdateProgressDialog::fail(const QString& message) {
    stopped_ = true;
    const QString title = tr("Обновление не установлено");
    setWindowTitle(title);
    setAccessibleName(title);
    heading_->setText(title);
    bar_->hide();
    text_->hide();
    failure_->setText(message);
    failure_->setAccessibleName(message);
    failure_->show();
    close_->show();
    close_->setDefault(true);
    close_->setFocus();
    // The reason may need more lines than the progress had.
    layout()->activate();
    // The width is fixed, so only the height follows the message; without activate() the new
    // layout would wait for a later event.
    adjustSize();
}

// Guards only the user's ways out: accept() or done() called from code would still end the dialog.
// The close button also comes through here and passes, because fail() sets the flag before showing
// it.
void UpdateProgressDialog::reject() {
    // Esc and the window's close: while the update runs the dialog stays.
    if (stopped_) {
        QDialog::reject();
    }
}

// QDialog's own handler calls reject(), which lets it through once stopped_ is set; ignoring the
// event tells Qt to keep the window open.
void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
    if (stopped_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

} // namespace velto::app
