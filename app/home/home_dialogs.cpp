/*
 * Asks the user for a PIN, a consent or an address in modal dialogs, opens the trusted devices
 * dialog and shortens fingerprints for display. Each of the three questions creates a DialogFrame,
 * fills its body from top to bottom and then runs it. Running blocks in a nested event loop and
 * ends with the dialog and its child widgets deleted, so no widget built here may be touched
 * afterwards. Callers should expect their own objects to have changed or gone by the time an
 * answer returns. Nothing is kept between calls.
 */
#include "home/home_dialogs.h"

#include "home/dialog_frame.h"
#include "home/trust_dialog.h"
#include "shell/theme.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace velto::app {
namespace {

// Plain text is forced because QLabel would otherwise guess the format, and some of these texts
// contain a computer name that could look like markup.
QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The short key in large fixed-width digits, named for screen readers with its words.
QLabel* keyLine(const QString& key, QWidget* parent) {
    auto* label = new QLabel(key, parent);
    label->setObjectName(QStringLiteral("pairingKey"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The key can be selected with the mouse, for copying.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(16);
    font.setBold(true);
    label->setFont(font);
    label->setAccessibleName(
        QCoreApplication::translate("velto::app::HomeDialogs", "Ключ компьютера: %1").arg(key));
    return label;
}

// Gives the same wording to the visible warning and to the PIN field's spoken description. An
// empty name selects the sentence without a quotation, since the other one would show an empty «».
QString changedKeyText(const QString& trustedAs) {
    if (trustedAs.isEmpty()) {
        return QCoreApplication::translate(
            "velto::app::HomeDialogs",
            "Внимание: ключ этого компьютера изменился с тех пор, как вы ему доверились. "
            "Возможно, это другое устройство выдаёт себя за него. Вводите PIN, только если "
            "знаете, почему ключ сменился.");
    }
    return QCoreApplication::translate(
               "velto::app::HomeDialogs",
               "Внимание: ключ этого компьютера изменился с тех пор, как вы доверились ему как "
               "«%1». Возможно, это другое устройство выдаёт себя за него. Вводите PIN, только "
               "если знаете, почему ключ сменился.")
        .arg(trustedAs);
}

} // namespace

std::optional<QString> askPin(QWidget* parent, const PinPrompt& prompt) {
    DialogFrame frame(parent,
                      QCoreApplication::translate("velto::app::HomeDialogs", "Сопряжение с «%1»")
                          .arg(prompt.name),
                      QCoreApplication::translate("velto::app::HomeDialogs", "Сопрячь"),
                      DialogFrame::Confirm::Accent);
    // Without a key there is nothing to compare, so both the key line and the instruction about it
    // are left out.
    if (!prompt.key.isEmpty()) {
        frame.body->addWidget(keyLine(prompt.key, frame.dialog));
        frame.body->addWidget(
            bodyText(QCoreApplication::translate("velto::app::HomeDialogs",
                                                 "Сверьте ключ с тем, что показан под PIN "
                                                 "на экране компьютера: они должны совпадать."),
                     frame.dialog));
    }
    // Presence alone decides whether to warn. The string inside may be empty and still calls for
    // the warning, so don't replace this test with one for emptiness.
    if (prompt.replacing) {
        auto* warning = bodyText(changedKeyText(*prompt.replacing), frame.dialog);
        warning->setObjectName(QStringLiteral("changedKey"));
        warning->setAccessibleName(warning->text());
        // QString::arg replaces each occurrence of %1, so this single call colours both the text
        // and the border.
        warning->setStyleSheet(
            QStringLiteral("color:%1; border:1px solid %1; border-radius:8px; padding:8px;")
                .arg(theme::kRed.name()));
        frame.body->addWidget(warning);
    }
    frame.body->addWidget(
        bodyText(QCoreApplication::translate("velto::app::HomeDialogs",
                                             "Введите PIN, показанный на экране компьютера."),
                 frame.dialog));
    auto* field = new QLineEdit(frame.dialog);
    field->setAccessibleName(QCoreApplication::translate("velto::app::HomeDialogs", "PIN"));
    // A screen reader lands on the field first: it hears the key, and the warning, there too.
    QStringList told;
    if (!prompt.key.isEmpty()) {
        told.append(QCoreApplication::translate("velto::app::HomeDialogs", "Ключ компьютера: %1")
                        .arg(prompt.key));
    }
    if (prompt.replacing) {
        told.append(changedKeyText(*prompt.replacing));
    }
    field->setAccessibleDescription(told.join(QLatin1Char(' ')));
    // The limit counts typed characters, spaces included, before the trimming below.
    field->setMaxLength(6);
    // This only advises input methods which keyboard to show; it doesn't filter what is typed.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setEchoMode(QLineEdit::Normal);
    field->setAlignment(Qt::AlignCenter);
    QFont digits = field->font();
    digits.setPointSize(24);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    field->setFont(digits);
    frame.body->addWidget(field);
    // Takes the focus from the button DialogFrame gave it to, so typing starts in the field at
    // once. Enter still confirms, as the accent button stays the default.
    field->setFocus();
    const auto text = frame.runForText(field);
    // Nothing means the dialog was cancelled or destroyed along with its parent. Confirming an
    // empty field is different: it yields an empty string.
    if (!text) {
        return std::nullopt;
    }
    return text->trimmed();
}

// The Danger kind makes "Отмена" the default button, so a stray Enter refuses. A dialog destroyed
// with its parent also counts as a refusal.
bool askLegacyConsent(QWidget* parent, const QString& name) {
    DialogFrame frame(
        parent, QCoreApplication::translate("velto::app::HomeDialogs", "Старый способ сопряжения"),
        QCoreApplication::translate("velto::app::HomeDialogs", "Продолжить"),
        DialogFrame::Confirm::Danger);
    frame.body->addWidget(
        bodyText(QCoreApplication::translate("velto::app::HomeDialogs",
                                             "«%1» умеет только старый, менее надёжный способ "
                                             "сопряжения. Если за этот компьютер выдаёт себя "
                                             "другое устройство, по такой попытке оно может "
                                             "узнать PIN.")
                     .arg(name),
                 frame.dialog));
    frame.body->addWidget(
        bodyText(QCoreApplication::translate("velto::app::HomeDialogs",
                                             "Продолжайте, только если уверены, что это ваш "
                                             "компьютер. Лучше обновите Velto на нём."),
                 frame.dialog));
    return frame.run();
}

std::optional<QString> askAddress(QWidget* parent) {
    DialogFrame frame(
        parent, QCoreApplication::translate("velto::app::HomeDialogs", "Подключиться по адресу"),
        QCoreApplication::translate("velto::app::HomeDialogs", "Подключить"),
        DialogFrame::Confirm::Accent);
    frame.body->addWidget(
        bodyText(QCoreApplication::translate(
                     "velto::app::HomeDialogs",
                     "Адрес IPv4 или IPv6 либо имя компьютера; порт можно не указывать."),
                 frame.dialog));
    auto* field = new QLineEdit(frame.dialog);
    field->setAccessibleName(QCoreApplication::translate("velto::app::HomeDialogs", "Адрес"));
    field->setPlaceholderText(
        QCoreApplication::translate("velto::app::HomeDialogs", "192.168.1.20 или имя:45400"));
    // Host names and addresses are not prose: capitalisation and word prediction would alter them
    // while they are typed.
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               Qt::ImhPreferLatin);
    frame.body->addWidget(field);
    field->setFocus();
    // The text is returned exactly as typed; trimming and parsing are left to the caller, as
    // ConnectFlow::connectToAddress does.
    return frame.runForText(field);
}

void openTrust(QWidget* parent, Velto& core) {
    // If the parent is deleted while exec() runs, it takes the dialog along and the pointer
    // becomes null, so the delete below does nothing instead of freeing it twice.
    QPointer<TrustDialog> dialog(
        new TrustDialog(core, TrustDialog::Prompts{promptRename, confirmRevoke}, parent));
    dialog->exec();
    delete dialog.data();
}

QString shortFingerprint(const QString& fingerprint) {
    // The shortened form has 12 + 1 + 8 = 21 characters. A text of 24 is returned whole, while one
    // of 25 loses its middle 5 characters to the ellipsis. The bound also keeps the two ends from
    // overlapping.
    if (fingerprint.size() < 25) {
        return fingerprint;
    }
    return fingerprint.left(12) + QStringLiteral("…") + fingerprint.right(8);
}

} // namespace velto::app
