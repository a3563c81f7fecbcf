/*
 * Shows one short message over the bottom of its parent and takes it away when a timer runs out.
 * `notify()` sets the text, sizes and places the label, shows it and restarts the timer; an event
 * filter on the parent repeats the placing on resize. The parent must not be null, as the
 * constructor and the placing both rely on it.
 */
#include "home/notice_bar.h"

#include "shell/theme.h"

#include <QAccessible>
#include <QEvent>
#include <QTimer>

namespace velto::app {
namespace {

constexpr int kMargin = 16;

} // namespace

NoticeBar::NoticeBar(QWidget* parent) : QLabel(parent), expiry_(new QTimer(this)) {
    setObjectName(QStringLiteral("notice"));
    // Notices quote errors and names that came over the network: never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#notice { background:%1; color:%2; border:1px solid %3; "
                                 "border-radius:10px; padding:10px 16px; }")
                      .arg(theme::kSurfaceHover.name(), theme::kText.name(),
                           theme::kDivider.lighter(130).name()));
    expiry_->setSingleShot(true);
    connect(expiry_, &QTimer::timeout, this, [this] {
        hide();
        clear();
    });
    parent->installEventFilter(this);
    hide();
}

void NoticeBar::notify(const QString& text, int durationMs) {
    setText(text);
    setAccessibleName(text);
    setAccessibleDescription(text);
    place();
    QLabel::show();
    raise();
    // Starting a running timer restarts it, so a notice that replaces another after 3000 ms still
    // gets its own full duration.
    expiry_->start(durationMs);
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) {
        place();
    }
    return QLabel::eventFilter(watched, event);
}

// In a parent 400 wide the label is 368 wide at x = 16; in one of 800 it stops at 460, at x = 170.
// The width is fixed first because the height of wrapped text depends on it.
void NoticeBar::place() {
    const QWidget* area = parentWidget();
    const int width = qMin(area->width() - 2 * kMargin, 460);
    setFixedWidth(qMax(width, 120));
    const int height = heightForWidth(this->width());
    setFixedHeight(height > 0 ? height : sizeHint().height());
    move((area->width() - this->width()) / 2, area->height() - this->height() - kMargin - 28);
}

} // namespace velto::app
