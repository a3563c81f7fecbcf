#include "home/update_dialogs.h"

#include "shell/heading.h"
#include "shell/theme.h"

#include <QCloseEvent>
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
    switch (failure.reason) {
    case Reason::Download:
        return QStringLiteral("Не удалось загрузить обновление: ") + failure.detail;
    case Reason::TooLarge:
        return QStringLiteral("Не удалось загрузить обновление: архив слишком большой");
    case Reason::Signature:
        return QStringLiteral(
            "Обновление отклонено: подпись архива не прошла проверку. Ничего не изменено.");
    case Reason::NotSelfContained:
        return QStringLiteral("Эта установка Velto не обновляется сама");
    case Reason::OthersCanWrite:
        return QStringLiteral(
                   "Velto не обновляет себя там, где файлы могут менять другие пользователи: ") +
               failure.detail;
    case Reason::NotOwned:
        return QStringLiteral("Velto не обновляет себя в папке другого пользователя: ") +
               failure.detail;
    case Reason::NotWritable:
        return QStringLiteral("Нет права записи в папку с Velto: ") + failure.detail;
    case Reason::Install:
        break;
    }
    return QStringLiteral("Не удалось запустить установку: ") + failure.detail;
}

} // namespace

QString updateFailureText(const UpdateFailure& failure) {
    QString text = failureLine(failure);
    if (failure.openedInBrowser) {
        text += QStringLiteral("\nАдрес архива открыт в браузере.");
    }
    return text;
}

QString manifestRefusalText(ManifestRefusal refusal) {
    QString reason;
    switch (refusal) {
    case ManifestRefusal::Unverified:
        reason = QStringLiteral("описание не подписано ключом выпуска");
        break;
    case ManifestRefusal::Replayed:
        reason = QStringLiteral("описание старше уже полученного");
        break;
    case ManifestRefusal::InsecureAddress:
        reason = QStringLiteral("архив предлагается не по https");
        break;
    }
    return QStringLiteral("Обновление отклонено: ") + reason;
}

UpdatePrompt::UpdatePrompt(const UpdateInfo& update, QWidget* parent) : QDialog(parent) {
    const QString title = QStringLiteral("Обновление ") + update.version;
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(380);
    setMaximumWidth(520);

    auto* body = new QLabel(update.notes.isEmpty() ? QStringLiteral("Доступна новая версия Velto.")
                                                   : update.notes,
                            this);
    body->setObjectName(QStringLiteral("notes"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* later = new QPushButton(QStringLiteral("Позже"), this);
    later->setAccessibleName(QStringLiteral("Позже"));
    later->setAutoDefault(false);
    auto* apply = new QPushButton(QStringLiteral("Обновить"), this);
    apply->setAccessibleName(QStringLiteral("Обновить"));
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

UpdateProgressDialog::UpdateProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      heading_(heading(QStringLiteral("Загрузка обновления"), this)), bar_(new QProgressBar(this)),
      text_(new QLabel(QStringLiteral("Подготовка…"), this)), failure_(new QLabel(this)),
      close_(new QPushButton(QStringLiteral("Закрыть"), this)) {
    const QString title = QStringLiteral("Загрузка обновления");
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedWidth(380);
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
    close_->setAccessibleName(QStringLiteral("Закрыть"));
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
    if (!(fraction > 0) || stopped_) {
        return;
    }
    fraction = std::min(fraction, 1.0);
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    const QString percent = QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
    text_->setText(percent);
    text_->setAccessibleName(percent);
}

void UpdateProgressDialog::fail(const QString& message) {
    stopped_ = true;
    const QString title = QStringLiteral("Обновление не установлено");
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
    adjustSize();
}

void UpdateProgressDialog::reject() {
    // Esc and the window's close: while the update runs the dialog stays.
    if (stopped_) {
        QDialog::reject();
    }
}

void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
    if (stopped_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

} // namespace velto::app
