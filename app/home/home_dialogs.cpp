#include "home/home_dialogs.h"

#include "home/dialog_frame.h"
#include "home/trust_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace velto::app {
namespace {

QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

std::optional<QString> askPin(QWidget* parent, const QString& name) {
    DialogFrame frame(parent, QStringLiteral("Сопряжение с «") + name + QStringLiteral("»"),
                      QStringLiteral("Сопрячь"), DialogFrame::Confirm::Accent);
    frame.body->addWidget(
        bodyText(QStringLiteral("Введите PIN, показанный на экране компьютера."), frame.dialog));
    auto* field = new QLineEdit(frame.dialog);
    field->setAccessibleName(QStringLiteral("PIN"));
    field->setMaxLength(6);
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setEchoMode(QLineEdit::Normal);
    field->setAlignment(Qt::AlignCenter);
    QFont digits = field->font();
    digits.setPointSize(24);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    field->setFont(digits);
    frame.body->addWidget(field);
    field->setFocus();
    const auto text = frame.runForText(field);
    if (!text) {
        return std::nullopt;
    }
    return text->trimmed();
}

std::optional<QString> askAddress(QWidget* parent) {
    DialogFrame frame(parent, QStringLiteral("Подключиться по адресу"),
                      QStringLiteral("Подключить"), DialogFrame::Confirm::Accent);
    frame.body->addWidget(bodyText(
        QStringLiteral("Адрес IPv4 или IPv6 либо имя компьютера; порт можно не указывать."),
        frame.dialog));
    auto* field = new QLineEdit(frame.dialog);
    field->setAccessibleName(QStringLiteral("Адрес"));
    field->setPlaceholderText(QStringLiteral("192.168.1.20 или имя:45400"));
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               Qt::ImhPreferLatin);
    frame.body->addWidget(field);
    field->setFocus();
    return frame.runForText(field);
}

void openTrust(QWidget* parent, Velto& core) {
    QPointer<TrustDialog> dialog(
        new TrustDialog(core, TrustDialog::Prompts{promptRename, confirmRevoke}, parent));
    dialog->exec();
    delete dialog.data();
}

QString shortFingerprint(const QString& fingerprint) {
    if (fingerprint.size() < 25) {
        return fingerprint;
    }
    return fingerprint.left(12) + QStringLiteral("…") + fingerprint.right(8);
}

} // namespace velto::app
