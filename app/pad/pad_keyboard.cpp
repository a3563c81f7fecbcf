#include "pad/pad_keyboard.h"

#include "pad/pad_sender.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace velto::app {
namespace {

constexpr int kSentinelLength = 6;

// The agent's names for the keys that leave the field unchanged.
QString namedKey(int key) {
    switch (key) {
    case Qt::Key_Escape:
        return QStringLiteral("esc");
    case Qt::Key_Tab:
        return QStringLiteral("tab");
    case Qt::Key_Up:
        return QStringLiteral("up");
    case Qt::Key_Down:
        return QStringLiteral("down");
    case Qt::Key_Left:
        return QStringLiteral("left");
    case Qt::Key_Right:
        return QStringLiteral("right");
    case Qt::Key_Delete:
        return QStringLiteral("delete");
    case Qt::Key_Home:
        return QStringLiteral("home");
    case Qt::Key_End:
        return QStringLiteral("end");
    default:
        return {};
    }
}

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Keys held with Ctrl, Alt or Meta are this computer's shortcuts (Alt+Left leaves the pad).
bool withCommandModifier(const QKeyEvent& event) {
    return (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

bool printable(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (!c.isPrint()) {
            return false;
        }
    }
    return true;
}

} // namespace

const QString PadKeyboard::kSentinel = QString(kSentinelLength, QChar(0x200B));

PadKeyboard::PadKeyboard(PadSender& sender, QWidget* host)
    : QObject(host), sender_(sender), field_(new QLineEdit(host)) {
    field_->setAccessibleName(tr("Поле клавиатуры"));
    // No autocorrection and no suggestions: the field must see every keystroke as typed.
    field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                Qt::ImhNoTextHandles);
    // Never displayed, yet shown as far as Qt is concerned so that it can hold the focus.
    field_->setFixedSize(0, 0);
    field_->setFrame(false);
    field_->setContextMenuPolicy(Qt::NoContextMenu);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, &PadKeyboard::_onKbdChanged);
    _resetKbd();
}

void PadKeyboard::_showKeyboard() {
    field_->setFocus(Qt::OtherFocusReason);
    QGuiApplication::inputMethod()->show();
}

bool PadKeyboard::handleKey(const QKeyEvent& event) {
    if (_sendNamedKey(event)) {
        return true;
    }
    if (withCommandModifier(event)) {
        return false;
    }
    // Through the field, as if typed there.
    if (event.key() == Qt::Key_Backspace) {
        field_->backspace();
        return true;
    }
    if (printable(event.text())) {
        field_->insert(event.text());
        return true;
    }
    return false;
}

bool PadKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The named keys are the remote computer's, whatever shortcut this window defines.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!withCommandModifier(*key) &&
            (isEnter(key->key()) || !namedKey(key->key()).isEmpty())) {
            key->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // This computer's shortcuts never edit the field: selecting all, deleting a word or undoing
    // there would turn into Backspaces and lost letters. Only pasting, which adds the
    // clipboard's text as typed text, goes through.
    if (withCommandModifier(*key)) {
        return !key->matches(QKeySequence::Paste);
    }
    // Typing and Backspace edit the field and reach _onKbdChanged; the rest is taken here,
    // before the field moves its cursor or Tab moves the focus.
    return _sendNamedKey(*key);
}

void PadKeyboard::_onKbdChanged(const QString& text) {
    if (text.size() > kSentinelLength) {
        sender_.text(text.mid(kSentinelLength));
    }
    for (qsizetype missing = kSentinelLength - text.size(); missing > 0; --missing) {
        sender_.key(QStringLiteral("backspace"));
    }
    _resetKbd();
}

void PadKeyboard::_onSubmit() {
    sender_.key(QStringLiteral("enter"));
    _resetKbd();
}

void PadKeyboard::_resetKbd() {
    // Our own change is no typing.
    const QSignalBlocker quiet(field_);
    field_->setText(kSentinel);
    field_->setCursorPosition(kSentinelLength);
}

bool PadKeyboard::_sendNamedKey(const QKeyEvent& event) {
    if (withCommandModifier(event)) {
        return false;
    }
    if (isEnter(event.key())) {
        _onSubmit();
        return true;
    }
    const QString name = namedKey(event.key());
    if (name.isEmpty()) {
        return false;
    }
    sender_.key(name);
    return true;
}

} // namespace velto::app
