/*
 * Builds the screen that controls one connected computer and wires its parts to a single sender.
 * The touch surface and the scroll strip share gestures_, keys go through keyboard_, and the two
 * mouse buttons call the sender directly. Session state flows the other way and shows or hides the
 * banner. Leaving by the back control or the shortcut runs _close, which ends the session and then
 * signals the opener.
 */
#include "pad/pad_page.h"

#include "pad/pad_keyboard.h"
#include "pad/scroll_strip.h"
#include "pad/touch_surface.h"
#include "shell/busy_indicator.h"
#include "shell/heading.h"
#include "shell/theme.h"
#include "velto_ffi/velto.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velto::app {
namespace {

constexpr int kButtonRowHeight = 64;

// Nothing on the page takes the focus from the keyboard field.
template <class Button> Button* control(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new Button(parent);
    button->setText(text);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

PadPage::PadPage(Velto& core, RemoteSession& session, QString title, QWidget* parent)
    : PadPage(core, session, std::move(title), parent, systemMsClock()) {}

// Members are built in the order the class declares them, so sender_ exists before gestures_ and
// keyboard_ take a reference to it. The body must read title_, because title has been moved from.
PadPage::PadPage(Velto& core, RemoteSession& session, QString title, QWidget* parent, MsClock nowMs)
    : QWidget(parent), session_(session), title_(std::move(title)), sender_(core, session),
      gestures_(sender_, std::move(nowMs)), keyboard_(new PadKeyboard(sender_, this)) {
    setAccessibleName(title_);
    setFocusProxy(keyboard_->field());

    auto* area = new QHBoxLayout;
    area->setSpacing(8);
    area->addWidget(new TouchSurface(gestures_, this), 1);
    area->addWidget(new ScrollStrip(gestures_, this));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(_topBar());
    layout->addWidget(_connectionBanner());
    layout->addLayout(area, 1);
    layout->addWidget(_buttonRow());

    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    // The focus normally sits in the keyboard field, a child of the page, so children have to
    // count; with the focus elsewhere in the window the shortcut stays quiet.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &PadPage::_close);
    connect(&session_, &RemoteSession::stateChanged, this, &PadPage::_showSessionState);
    // The session may have been lost before the page connected, and no signal would repeat that.
    // The call needs banner_, which _connectionBanner() has made by now.
    _showSessionState(session_.state());
}

QWidget* PadPage::_topBar() {
    auto* bar = new QWidget(this);
    auto* back = control<QToolButton>(QStringLiteral("←"), tr("Назад"), bar);
    connect(back, &QToolButton::clicked, this, &PadPage::_close);
    auto* title = new QLabel(title_, bar);
    // The computer's name as it announced itself: never read as markup, and cut at the bar's
    // edge however long it is rather than widening the window.
    title->setTextFormat(Qt::PlainText);
    // An explicit minimum replaces the label's own, which is as wide as the whole name; 0 would
    // count as unset.
    title->setMinimumWidth(1);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(*title, HeadingSize::medium);
    auto* keyboard = control<QToolButton>(QStringLiteral("⌨"), tr("Клавиатура"), bar);
    connect(keyboard, &QToolButton::clicked, keyboard_, &PadKeyboard::_showKeyboard);

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(back);
    layout->addWidget(title, 1);
    layout->addWidget(keyboard);
    return bar;
}

QWidget* PadPage::_connectionBanner() {
    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("connectionBanner"));
    // The id selector keeps the border to this frame: QLabel derives from QFrame, so a selector by
    // type would outline the text inside as well.
    banner_->setStyleSheet(QStringLiteral("#connectionBanner { background:%1; border:1px solid %2; "
                                          "border-radius:10px; }")
                               .arg(theme::kSurfaceHover.name(), theme::kAccent.name()));
    bannerText_ = new QLabel(tr("Связь потеряна — переподключение…"), banner_);
    bannerText_->setObjectName(QStringLiteral("connectionState"));
    bannerText_->setAccessibleName(bannerText_->text());
    bannerText_->setWordWrap(true);
    auto* layout = new QHBoxLayout(banner_);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    layout->addWidget(new BusyIndicator(18, banner_));
    layout->addWidget(bannerText_, 1);
    banner_->hide();
    return banner_;
}

void PadPage::_showSessionState(RemoteSession::State state) {
    // Closing and the moments around a switch show what they showed before.
    if (state != RemoteSession::State::Reconnecting && state != RemoteSession::State::Open) {
        return;
    }
    const bool lost = state == RemoteSession::State::Reconnecting;
    // isHidden() reports the banner's own flag, whereas isVisible() is also false while the page
    // is not yet shown. An Open at the start finds the banner hidden and returns here, so nothing
    // is announced; only a real change goes on.
    if (lost == !banner_->isHidden()) {
        return;
    }
    banner_->setVisible(lost);
    setAccessibleDescription(lost ? bannerText_->text() : QString());
    // Screen readers hear the change as it happens, as they do a notice.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    if (lost) {
        QAccessibleEvent alert(bannerText_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

QWidget* PadPage::_buttonRow() {
    auto* row = new QWidget(this);
    auto* left = control<QPushButton>(tr("ЛКМ"), tr("Левая кнопка"), row);
    auto* right = control<QPushButton>(tr("ПКМ"), tr("Правая кнопка"), row);
    auto* keyboard = control<QPushButton>(QStringLiteral("⌨"), tr("Клавиатура"), row);
    connect(left, &QPushButton::clicked, this, [this] { sender_.click(QStringLiteral("left")); });
    connect(right, &QPushButton::clicked, this, [this] { sender_.click(QStringLiteral("right")); });
    connect(keyboard, &QPushButton::clicked, keyboard_, &PadKeyboard::_showKeyboard);

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : {left, right, keyboard}) {
        button->setFixedHeight(kButtonRowHeight);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button, 1);
    }
    return row;
}

// Overrides event() rather than keyPressEvent() because QWidget::event uses Tab to move the focus
// before keyPressEvent() would see it. What handleKey declines, such as a Ctrl combination, goes
// on to Qt.
bool PadPage::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        keyboard_->handleKey(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QWidget::event(event);
}

void PadPage::_close() {
    if (closing_) {
        return;
    }
    // Set before close() so that a call coming back in meanwhile returns at once.
    closing_ = true;
    // The session closes in the background; the home screen comes back at once.
    session_.close();
    // Comes last, because the opener may remove the page in answer to it.
    emit closed();
}

} // namespace velto::app
