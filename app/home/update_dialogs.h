#pragma once

#include "shell/update_service.h"

#include <QDialog>

class QLabel;
class QProgressBar;

namespace velto::app {

// `_promptUpdate`: "Обновление <version>" with the notes, "Позже" and "Обновить". Accepted
// means "Обновить"; Esc and closing count as "Позже".
class UpdatePrompt : public QDialog {
    Q_OBJECT
  public:
    UpdatePrompt(const UpdateInfo& update, QWidget* parent);
};

// "Загрузка обновления": cannot be dismissed by the user; the home screen closes it when the
// update fails (on success the program ends).
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UpdateProgressDialog(QWidget* parent);

    // A fraction 0..1; the bar runs without a value until one above 0 arrives.
    void setProgress(double fraction);
    // Closes the dialog for good.
    void finish();

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QProgressBar* bar_;
    QLabel* text_;
    // Set by finish(): only then may the dialog close.
    bool finished_ = false;
};

} // namespace velto::app
