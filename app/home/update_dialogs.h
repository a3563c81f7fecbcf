#pragma once

#include "shell/update_service.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velto::app {

// "Обновление <version>" with the notes, "Позже" and "Обновить". Accepted
// means "Обновить"; Esc and closing count as "Позже". Manifest text is shown as plain text.
class UpdatePrompt : public QDialog {
    Q_OBJECT
  public:
    UpdatePrompt(const UpdateInfo& update, QWidget* parent);
};

// "Загрузка обновления": cannot be dismissed by the user while the update runs (on success
// the program ends). When the update stops it says why and offers "Закрыть".
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UpdateProgressDialog(QWidget* parent);

    // A fraction 0..1; the bar runs without a value until one above 0 arrives.
    void setProgress(double fraction);
    // The update stopped: shows `message` in place of the progress, and may now be closed.
    void fail(const QString& message);

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* heading_;
    QProgressBar* bar_;
    QLabel* text_;
    QLabel* failure_;
    QPushButton* close_;
    // Set by fail(): only then may the dialog close.
    bool stopped_ = false;
};

// What the person reads when an update stopped.
QString updateFailureText(const UpdateFailure& failure);

// What the person reads when a manual check got a manifest that was not believed.
QString manifestRefusalText(ManifestRefusal refusal);

} // namespace velto::app
