#include "home/update_dialogs.h"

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

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(heading(title, this));
    layout->addWidget(body);
    layout->addLayout(buttons);
    apply->setFocus();
}

UpdateProgressDialog::UpdateProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      bar_(new QProgressBar(this)), text_(new QLabel(QStringLiteral("Подготовка…"), this)) {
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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);
    layout->addWidget(heading(title, this));
    layout->addWidget(bar_);
    layout->addWidget(text_);
}

void UpdateProgressDialog::setProgress(double fraction) {
    if (!(fraction > 0)) {
        return;
    }
    fraction = std::min(fraction, 1.0);
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    const QString percent = QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
    text_->setText(percent);
    text_->setAccessibleName(percent);
}

void UpdateProgressDialog::finish() {
    finished_ = true;
    done(QDialog::Rejected);
}

void UpdateProgressDialog::reject() {
    // Esc and the window's close: the download goes on, so the dialog stays.
    if (finished_) {
        QDialog::reject();
    }
}

void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
    if (finished_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

} // namespace velto::app
