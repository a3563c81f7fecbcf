/*
 * Shows the trusted devices and carries out renames and revokes through the core. redraw() asks
 * for the list and showList() rebuilds the rows from the answer; a row's button opens a prompt,
 * sends the change, and the reply goes through afterChange() back to redraw(). The rows are thus
 * never edited in place. Each request adds one to a shared count and its reply takes one off,
 * which drives the busy indicator. The two functions at the end are prompts of the shape the
 * dialog is given from outside.
 */
#include "home/trust_dialog.h"

#include "home/dialog_frame.h"
#include "home/home_dialogs.h"
#include "home/symbols.h"
#include "shell/busy_indicator.h"
#include "shell/heading.h"
#include "shell/theme.h"
#include "velto_ffi/velto.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velto::app {
namespace {

// What a device without a name is called in the list.
QString noName() {
    // promptRename() compares against this text to recognise a nameless device, so the list and
    // the prompt must both take it from here.
    return QCoreApplication::translate("velto::app::TrustDialog", "(без имени)");
}

constexpr int kMaxListHeight = 380;

QToolButton* iconButton(const QIcon& icon, const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize({20, 20});
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// The dialog keeps a reference to the core, which must outlive it. The members are built in the
// order of their declaration: `rowsView_` needs `scroll_` as its parent, and `rows_` needs
// `rowsView_`.
TrustDialog::TrustDialog(Velto& core, Prompts prompts, QWidget* parent)
    : QDialog(parent), core_(core), prompts_(std::move(prompts)),
      busy_(new BusyIndicator(18, this)), problem_(new QLabel(this)), empty_(new QLabel(this)),
      scroll_(new QScrollArea(this)), rowsView_(new QWidget(scroll_)),
      rows_(new QVBoxLayout(rowsView_)) {
    const QString title = tr("Доверенные устройства");
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(460);

    auto* heading = new QLabel(title, this);
    makeHeading(*heading, HeadingSize::medium);
    auto* head = new QHBoxLayout;
    head->addWidget(heading, 1);
    head->addWidget(busy_);
    busy_->hide();

    problem_->setObjectName(QStringLiteral("trustProblem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kRed.name()));
    problem_->hide();

    empty_->setText(tr("Пока нет доверенных устройств.\n\n"
                       "При первом подключении устройство вводит код — после этого "
                       "оно появляется здесь, и код больше не спрашивается. Отзыв "
                       "вернёт запрос кода."));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setStyleSheet(
        QStringLiteral("color: %1; padding: 18px 8px;").arg(theme::kTextDim.name()));

    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    // This stretch stays the last item and pushes the rows to the top; showList() inserts in front
    // of it and removes only the rows.
    rows_->addStretch(1);
    scroll_->setWidget(rowsView_);
    // The rows follow the width of the view, which matters because there is no horizontal scroll
    // bar to reach anything cut off.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns background filling on for the widget it is given.
    rowsView_->setAutoFillBackground(false);

    auto* done = new QPushButton(tr("Готово"), this);
    done->setAccessibleName(done->text());
    done->setProperty("accent", true);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(done);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(14);
    layout->addLayout(head);
    layout->addWidget(problem_);
    layout->addWidget(empty_);
    layout->addWidget(scroll_, 1);
    layout->addLayout(buttons);
    // Comes last, as the answer fills the widgets set up above.
    redraw();
}

void TrustDialog::redraw() {
    // Counted before the request goes out, so the reply's -1 always has its +1.
    waiting(+1);
    core_.trustList(this, [this](const TrustListing& listing) {
        waiting(-1);
        showList(listing);
    });
}

void TrustDialog::showList(const TrustListing& listing) {
    // Old rows leave the tree now and are deleted later: one of them may own the button whose
    // click led here.
    for (QWidget* row : rowsView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        rows_->removeWidget(row);
        row->hide();
        // Without a parent the old row is no longer found by the search above, so another listing
        // that arrives before the deletion doesn't handle it twice.
        row->setParent(nullptr);
        row->deleteLater();
    }
    if (listing.error) {
        // Unknown is not none: the explanation for an empty list would mislead. A failed
        // change said just before stays above it.
        const QString unread = tr("Не удалось прочитать список доверенных устройств: %1")
                                   .arg(describe(*listing.error));
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false
        // while the whole dialog isn't on screen yet, and an earlier message would be lost.
        showProblem(problem_->isHidden() ? unread : problem_->text() + QLatin1Char('\n') + unread);
    }
    for (const QJsonObject& peer : listing.peers) {
        // A missing or non-text value reads as an empty string, so it gets the placeholder too.
        QString name = peer.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            name = noName();
        }
        // Any other role, or none, is shown as a computer.
        const bool controller =
            peer.value(QLatin1String("role")).toString() == QLatin1String("controller");
        // The index just before the stretch: with only the stretch the count is 1 and the first
        // row goes to 0, the next to 1, which keeps the core's order.
        rows_->insertWidget(
            rows_->count() - 1,
            makeRow(peer.value(QLatin1String("fingerprint")).toString(), name, controller));
    }
    // The explanation needs both an empty list and a successful read. After a failed read with no
    // peers only the problem text is left.
    empty_->setVisible(listing.peers.isEmpty() && !listing.error);
    scroll_->setVisible(!listing.peers.isEmpty());
    rowsView_->adjustSize();
    // The list asks for its full height up to the limit and scrolls beyond it: rows of 200 pixels
    // give a minimum of 200, rows of 900 give 380.
    scroll_->setMinimumHeight(qMin(rowsView_->sizeHint().height(), kMaxListHeight));
    adjustSize();
}

void TrustDialog::waiting(int change) {
    // A count and not a flag, because requests can overlap: with two open, the first reply leaves
    // 1 and the indicator stays.
    waiting_ += change;
    busy_->setVisible(waiting_ > 0);
}

void TrustDialog::showProblem(const QString& text) {
    // An empty text clears the message and hides the label, without an announcement.
    problem_->setText(text);
    problem_->setAccessibleName(text);
    problem_->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        // The label never takes the focus, so a screen reader is told outright. The text is set
        // first, so that the alert finds the new message.
        QAccessibleEvent alert(problem_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

QWidget* TrustDialog::makeRow(const QString& fingerprint, const QString& name, bool controller) {
    // Must be a direct child of `rowsView_`, since that is how showList() finds the rows to
    // remove.
    auto* row = new QWidget(rowsView_);
    row->setObjectName(QStringLiteral("trustRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    // The selector keeps the background on the row alone; a bare declaration would reach the
    // labels and buttons inside as well.
    row->setStyleSheet(QStringLiteral("#trustRow { background: %1; border-radius: 10px; }")
                           .arg(theme::kSurface.name()));
    row->setAccessibleName(name);

    auto* symbol = new QLabel(row);
    symbol->setPixmap(symbols::peerSymbol(controller, 34, devicePixelRatioF()));
    symbol->setAccessibleName(controller ? tr("Телефон") : tr("Компьютер"));

    // Names come from the devices themselves: shown as they are, never read as markup.
    auto* title = new QLabel(name, row);
    title->setTextFormat(Qt::PlainText);
    // However long the name, it is cut at the row's edge rather than pushing the rename and
    // revoke buttons out of sight.
    title->setMinimumWidth(1);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAccessibleName(name);
    auto* print = new QLabel(shortFingerprint(fingerprint), row);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(title->font().pointSizeF() * 0.85);
    print->setFont(mono);
    print->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kTextDim.name()));
    print->setAccessibleName(print->text());
    // The row shows the short form; the whole fingerprint is here.
    print->setToolTip(fingerprint);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(print);

    auto* pencil = iconButton(symbols::pencilIcon(), tr("Переименовать"), row);
    // The buttons have the same name in every row, so the description says which device this one
    // acts on.
    pencil->setAccessibleDescription(name);
    auto* bin = iconButton(symbols::binIcon(), tr("Отозвать"), row);
    bin->setAccessibleDescription(name);
    // Fingerprint and name are captured by value, because the strings passed in are gone by the
    // time of a click. The fingerprint identifies the device to the core; the name is only for
    // showing.
    connect(pencil, &QToolButton::clicked, this,
            [this, fingerprint, name] { rename(fingerprint, name); });
    connect(bin, &QToolButton::clicked, this,
            [this, fingerprint, name] { revoke(fingerprint, name); });

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 8, 10);
    layout->setSpacing(12);
    layout->addWidget(symbol);
    layout->addLayout(texts, 1);
    layout->addWidget(pencil);
    layout->addWidget(bin);
    return row;
}

void TrustDialog::rename(const QString& fingerprint, const QString& shownName) {
    // The dialog may be deleted while the prompt waits for the user. The pointer then turns null,
    // and it is tested first, before any member is touched.
    const QPointer<TrustDialog> self(this);
    const std::optional<QString> typed = prompts_.rename(this, shownName);
    // A blank name counts as a cancel: "   " trims to nothing and no request is sent.
    if (!self || !typed || typed->trimmed().isEmpty()) {
        return;
    }
    // An earlier message goes only once a new change is really sent; a cancelled prompt leaves it
    // in place.
    showProblem(QString());
    waiting(+1);
    const QString failed = tr("Не удалось переименовать «%1»").arg(shownName);
    core_.trustRename(fingerprint, typed->trimmed(), this,
                      [this, failed](const std::optional<CoreError>& error) {
                          waiting(-1);
                          afterChange(failed, error);
                      });
}

void TrustDialog::revoke(const QString& fingerprint, const QString& shownName) {
    // The same guard as in rename(): nothing of the dialog may be used after the prompt until this
    // is tested.
    const QPointer<TrustDialog> self(this);
    const bool confirmed = prompts_.confirmRevoke(this, shownName);
    if (!self || !confirmed) {
        return;
    }
    showProblem(QString());
    waiting(+1);
    const QString failed = tr("Не удалось отозвать «%1»").arg(shownName);
    core_.trustRemove(fingerprint, this, [this, failed](const std::optional<CoreError>& error) {
        // With one request open the count goes 1, 0 and, in redraw(), 1 again within the same
        // call, so the indicator doesn't blink between the change and the new list.
        waiting(-1);
        afterChange(failed, error);
    });
}

void TrustDialog::afterChange(const QString& failedText, const std::optional<CoreError>& error) {
    if (error) {
        // Both values go into one arg() call, which fills the places in a single pass. With two
        // chained calls, a device name containing "%2" would be replaced by the error text.
        showProblem(tr("%1: %2").arg(failedText, describe(*error)));
    }
    // Read again after a failure as well, so the rows show what the store holds now. It follows
    // the message, because showList() adds a read error below a text already there.
    redraw();
}

std::optional<QString> promptRename(QWidget* parent, const QString& current) {
    DialogFrame frame(parent,
                      QCoreApplication::translate("velto::app::TrustDialog", "Переименовать"),
                      QCoreApplication::translate("velto::app::TrustDialog", "Сохранить"),
                      DialogFrame::Confirm::Accent);
    // The placeholder is no real name, so it isn't offered for editing. A device truly named like
    // it starts empty too.
    auto* field = new QLineEdit(current == noName() ? QString() : current, frame.dialog);
    field->setPlaceholderText(QCoreApplication::translate("velto::app::TrustDialog", "Новое имя"));
    field->setAccessibleName(field->placeholderText());
    frame.body->addWidget(field);
    field->setFocus();
    return frame.runForText(field);
}

bool confirmRevoke(QWidget* parent, const QString& name) {
    DialogFrame frame(parent,
                      QCoreApplication::translate("velto::app::TrustDialog", "Отозвать доверие?"),
                      QCoreApplication::translate("velto::app::TrustDialog", "Отозвать"),
                      DialogFrame::Confirm::Danger);
    auto* text =
        new QLabel(QCoreApplication::translate(
                       "velto::app::TrustDialog",
                       "Устройство «%1» больше не сможет подключаться без повторного ввода кода.")
                       .arg(name),
                   frame.dialog);
    // The text contains the device's own name, so tags in it must appear as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    frame.body->addWidget(text);
    return frame.run();
}

} // namespace velto::app
