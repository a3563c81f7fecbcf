#pragma once

#include <QString>

#include <optional>

class QDialog;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace velto::app {

// The look shared by the home screen's small dialogs: a bold title, a body, and a row with
// "Отмена" and one filled button. Enter confirms, except in a danger dialog, where it
// cancels. Esc or closing the window cancels.
struct DialogFrame {
    enum class Confirm { Accent, Danger };

    DialogFrame(QWidget* parent, const QString& title, const QString& confirmText, Confirm kind);

    // Runs the dialog modally and deletes it: true when confirmed.
    bool run();
    // The same, yielding the field's text when confirmed.
    std::optional<QString> runForText(QLineEdit* field);

    // A child of the parent until run() deletes it.
    QDialog* dialog;
    // Where the caller adds its texts and fields.
    QVBoxLayout* body;
    QPushButton* cancel;
    QPushButton* confirm;
};

} // namespace velto::app
