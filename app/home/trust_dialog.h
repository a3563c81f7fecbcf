#pragma once

#include "velto_ffi/velto.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace velto::app {

class BusyIndicator;

// "Доверенные устройства": the trust store's peers, each with rename and revoke. Holds no
// copy of the list: every redraw asks the core again. The core answers in its workers, with a
// busy indicator meanwhile; a list that cannot be read, and a rename or revoke that fails,
// say so and why.
class TrustDialog : public QDialog {
    Q_OBJECT
  public:
    // The two inner dialogs, handed in so that tests can answer them.
    struct Prompts {
        // Asks for a new name: the new, untrimmed name, or nothing when cancelled.
        std::function<std::optional<QString>(QWidget* parent, const QString& current)> rename;
        // Asks before revoking: true only when the user confirms.
        std::function<bool(QWidget* parent, const QString& name)> confirmRevoke;
    };

    TrustDialog(Velto& core, Prompts prompts, QWidget* parent = nullptr);

    // Reads the list again and rebuilds the rows once it is in.
    void redraw();

  private:
    void showList(const TrustListing& listing);
    QWidget* makeRow(const QString& fingerprint, const QString& name, bool controller);
    void rename(const QString& fingerprint, const QString& shownName);
    void revoke(const QString& fingerprint, const QString& shownName);
    // After a rename or revoke: the failure, if any, then the list as it is now.
    void afterChange(const QString& failedText, const std::optional<CoreError>& error);
    void waiting(int change);
    void showProblem(const QString& text);

    Velto& core_;
    Prompts prompts_;
    BusyIndicator* busy_;
    // Requests to the core still unanswered.
    int waiting_ = 0;
    // Why the list could not be read, or why the last change failed.
    QLabel* problem_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* rowsView_;
    QVBoxLayout* rows_;
};

// "Переименовать", starting with `current` ("(без имени)" starts empty).
std::optional<QString> promptRename(QWidget* parent, const QString& current);

// "Отозвать доверие?" for the device called `name`.
bool confirmRevoke(QWidget* parent, const QString& name);

} // namespace velto::app
