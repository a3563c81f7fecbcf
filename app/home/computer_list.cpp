/*
 * Shows discovered computers as a scrolling column of rows, or a message page when there are none,
 * with the connect-by-address button below either. The agents, the scanning flag and the computer
 * being connected to arrive through separate setters, in any order. What later calls need is kept
 * in members, and showState() chooses texts and page from them. Replacing the agents also
 * reapplies the connecting mark, because new rows start without it. Clicks leave as signals.
 */
#include "home/computer_list.h"

#include "home/computer_row.h"
#include "home/connect_flow.h"
#include "shell/theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velto::app {
namespace {

// A button that reads as a link: accent text, no frame until hovered or focused.
QPushButton* textButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // The idle border is transparent rather than absent, so the text does not shift by a pixel
    // when focus colours it.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid transparent;"
                       " color: %1; padding: 6px 12px; border-radius: 8px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:focus { border: 1px solid %1; }")
            .arg(theme::kAccent.name(), theme::kSurfaceHover.name()));
    return button;
}

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// rowsView_ and rows_ start as null because their scroll area is created in the body; both are set
// before showState() or a setter can run.
ComputerList::ComputerList(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), emptyView_(new QWidget(stack_)),
      status_(centredLabel(QString(), emptyView_)),
      retry_(textButton(tr("Искать снова"), emptyView_)), rowsView_(nullptr), rows_(nullptr),
      byAddress_(textButton(tr("Подключиться по адресу…"), this)) {
    QFont statusFont = status_->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.15);
    status_->setFont(statusFont);
    auto* hint = centredLabel(tr("На компьютере запустите Velto-агент и убедитесь, "
                                 "что телефон в той же Wi-Fi сети."),
                              emptyView_);
    QFont hintFont = hint->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 0.88);
    hint->setFont(hintFont);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kTextDim.name()));
    // Narrow enough to break after "убедитесь," rather than inside "Wi-Fi".
    hint->setMaximumWidth(360);

    auto* empty = new QVBoxLayout(emptyView_);
    // Wrapped labels take the full width (a centring flag would squeeze them to one word).
    empty->setContentsMargins(32, 0, 32, 0);
    empty->setSpacing(10);
    empty->addStretch(1);
    empty->addWidget(status_);
    empty->addWidget(retry_, 0, Qt::AlignHCenter);
    // The hint gets almost all of the width until its maximum stops it, then the side stretches
    // share the rest. In a row 500 wide the hint takes 360 and about 70 remain on each side.
    auto* hintRow = new QHBoxLayout;
    hintRow->addStretch(1);
    hintRow->addWidget(hint, 100);
    hintRow->addStretch(1);
    empty->addLayout(hintRow);
    empty->addStretch(1);

    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsView_ = new QWidget(scroll);
    rows_ = new QVBoxLayout(rowsView_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    // Keeps a short list at the top. It must stay the last item, since setAgents() inserts rows
    // just before it.
    rows_->addStretch(1);
    scroll->setWidget(rowsView_);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() switches this property on for its widget, so it can be switched off
    // only afterwards.
    rowsView_->setAutoFillBackground(false);

    // The order fixes the page numbers that showState() uses: 0 for the message, 1 for the rows.
    stack_->addWidget(emptyView_);
    stack_->addWidget(scroll);

    byAddress_->setObjectName(QStringLiteral("connectByAddress"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(stack_, 1);
    layout->addWidget(byAddress_, 0, Qt::AlignHCenter);

    connect(retry_, &QPushButton::clicked, this, &ComputerList::rescanRequested);
    connect(byAddress_, &QPushButton::clicked, this, &ComputerList::connectByAddressRequested);
    showState();
}

// Builds fresh rows in the order of the list on every call, even for computers that were already
// shown.
void ComputerList::setAgents(const QList<VeltoAgent>& agents) {
    // Rows go out of the tree at once and are deleted later: the old row may be the one
    // whose click is still being handled.
    for (ComputerRow* row : rowsView_->findChildren<ComputerRow*>(Qt::FindDirectChildrenOnly)) {
        rows_->removeWidget(row);
        row->hide();
        // Without a parent the old row is no longer found by the search in setConnecting(), which
        // runs below before the deletion. It also has no owner any more, so deleteLater() is what
        // frees it.
        row->setParent(nullptr);
        row->deleteLater();
    }
    for (const VeltoAgent& agent : agents) {
        auto* row = new ComputerRow(agent, isThisComputer(agent), rowsView_);
        // The captured pointer cannot outlive its row, since Qt drops a connection when its sender
        // is destroyed.
        connect(row, &ComputerRow::clicked, this,
                [this, row] { emit agentActivated(row->agent()); });
        // The count includes the stretch: with two rows in place it is 3, and the new row goes to
        // index 2.
        rows_->insertWidget(rows_->count() - 1, row);
    }
    hasAgents_ = !agents.isEmpty();
    // The argument is the member itself, so setConnecting() must not clear connecting_ before
    // reading its parameter.
    setConnecting(connecting_);
    showState();
}

void ComputerList::setConnecting(const std::optional<VeltoAgent>& agent) {
    connecting_ = agent;
    bool listed = false;
    for (ComputerRow* row : rowsView_->findChildren<ComputerRow*>(Qt::FindDirectChildrenOnly)) {
        // An empty address matches no row, even one whose address is empty too; such a computer is
        // named on the button instead.
        const bool match = agent && !agent->addr.isEmpty() && row->agent().addr == agent->addr;
        row->setConnecting(match);
        // The loop runs on after a match, because the remaining rows may still carry an earlier
        // mark.
        listed = listed || match;
    }
    const QString text = agent && !listed ? tr("Подключение к «%1»…").arg(agent->name)
                                          : tr("Подключиться по адресу…");
    // setAgents() comes through here each time, so an unchanged text must not be announced again.
    if (byAddress_->text() != text) {
        byAddress_->setText(text);
        byAddress_->setAccessibleName(text);
        QAccessibleEvent changed(byAddress_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

// Rows already found stay visible during a new search, as the page depends on hasAgents_ alone.
void ComputerList::setScanning(bool scanning) {
    scanning_ = scanning;
    showState();
}

void ComputerList::showState() {
    status_->setText(scanning_ ? tr("Поиск компьютеров…") : tr("Компьютеры не найдены"));
    status_->setAccessibleName(status_->text());
    retry_->setVisible(!scanning_);
    stack_->setCurrentIndex(hasAgents_ ? 1 : 0);
}

} // namespace velto::app
