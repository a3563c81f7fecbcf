#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace velto::app {

class Velto;

// "Доверенные устройства": the trust store's peers, each with rename and revoke. Holds no
// copy of the list: every redraw asks the core again.
class TrustDialog : public QDialog {
    Q_OBJECT
  public:
    // The two inner dialogs, handed in so that tests can answer them.
    struct Prompts {
        // `_promptRename`: the new, untrimmed name, or nothing when cancelled.
        std::function<std::optional<QString>(QWidget* parent, const QString& current)> rename;
        // `_confirmRevoke`: true only when the user confirms.
        std::function<bool(QWidget* parent, const QString& name)> confirmRevoke;
    };

    TrustDialog(Velto& core, Prompts prompts, QWidget* parent = nullptr);

    // Reads the list again and rebuilds the rows.
    void redraw();

  private:
    QWidget* makeRow(const QString& fingerprint, const QString& name, bool controller);
    void rename(const QString& fingerprint, const QString& shownName);
    void revoke(const QString& fingerprint, const QString& shownName);

    Velto& core_;
    Prompts prompts_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* rowsView_;
    QVBoxLayout* rows_;
};

// `_promptRename`: "Переименовать", starting with `current` ("(без имени)" starts empty).
std::optional<QString> promptRename(QWidget* parent, const QString& current);

// `_confirmRevoke`: "Отозвать доверие?" for the device called `name`.
bool confirmRevoke(QWidget* parent, const QString& name);

} // namespace velto::app
