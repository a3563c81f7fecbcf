#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace velto::app {

class PadSender;

// The remote keyboard. A text field that is never displayed holds the input focus and six
// invisible characters, so that a keyboard always has something to delete: what grows beyond
// them is sent as text, each character missing is one backspace, and the field is reset
// after every change. A physical keyboard feeds the same field; the keys that edit nothing
// there (Escape, Tab, the arrows, Delete, Home, End, Enter) go to the remote computer as keys.
// Keys held with Ctrl, Alt or Meta are this computer's shortcuts and send nothing; pasting
// sends the clipboard's text.
class PadKeyboard : public QObject {
    Q_OBJECT
  public:
    // Six ZERO WIDTH SPACE characters.
    static const QString kSentinel;

    // The field becomes a child of `host`, outside any layout.
    PadKeyboard(PadSender& sender, QWidget* host);

    QLineEdit* field() const { return field_; }

    // Focus on the field and the platform's on-screen keyboard, where there is one.
    void _showKeyboard();
    // A key that reached the page around the field; true when it went to the remote computer.
    bool handleKey(const QKeyEvent& event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _onKbdChanged(const QString& text);
    void _onSubmit();
    void _resetKbd();
    // Enter and the named keys; true when `event` was one of them.
    bool _sendNamedKey(const QKeyEvent& event);

    PadSender& sender_;
    QLineEdit* field_;
};

} // namespace velto::app
