/*
 * Builds the home screen's header row and turns presses on its buttons into the bar's signals. The
 * owner feeds state back through setUpdate(), which shows, labels or hides the update button, and
 * setScanning(), which trades the refresh icon for a spinner lying on the same button. Enter
 * reaches the buttons through an event filter that calls click(), so keyboard and mouse end in the
 * same signals.
 */
#include "home/top_bar.h"

#include "home/symbols.h"
#include "shell/busy_indicator.h"
#include "shell/heading.h"
#include "shell/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>

namespace velto::app {
namespace {

constexpr QSize kIconSize{22, 22};

// An icon-only action; screen readers read `name`, sighted users see it as a tooltip unless
// `tooltip` is false.
QToolButton* action(QWidget* parent, const QIcon& icon, const QString& name, bool tooltip) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(kIconSize);
    // The fixed size lets the constructor centre the spinner before any layout has run, and keeps
    // the refresh button from shrinking when its icon is taken away.
    button->setFixedSize(38, 38);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    // The button has no text, so this is all a screen reader gets. The update button starts with
    // an empty name and receives its real one in setUpdate().
    button->setAccessibleName(name);
    if (tooltip) {
        button->setToolTip(name);
    }
    return button;
}

QLabel* titleMark(QWidget* parent) {
    auto* mark = new QLabel(parent);
    mark->setFixedSize(30, 30);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(
        QStringLiteral("background:%1; border-radius:8px;").arg(theme::kAccent.name()));
    mark->setPixmap(symbols::desktopIcon(QColor(0x11, 0x11, 0x11), true).pixmap(18, 18));
    mark->setAccessibleName(QStringLiteral("Velto"));
    return mark;
}

} // namespace

// The spinner is a child of the refresh button, so `refresh_` must stay declared before `spinner_`
// in the class: members are initialised in that order.
TopBar::TopBar(QWidget* parent)
    : QWidget(parent), update_(action(this, symbols::updateIcon(theme::kAccent), QString(), true)),
      refresh_(action(this, symbols::refreshIcon(theme::kText), tr("Искать компьютеры"), false)),
      spinner_(new BusyIndicator(18, refresh_)) {
    auto* title = new QLabel(QStringLiteral("Velto"), this);
    makeHeading(*title, HeadingSize::title);

    auto* trust =
        action(this, symbols::desktopIcon(theme::kText, false), tr("Доверенные устройства"), true);
    auto* settings = action(this, symbols::menuIcon(theme::kText), tr("Настройки"), true);
    connect(update_, &QToolButton::clicked, this, &TopBar::updateClicked);
    connect(trust, &QToolButton::clicked, this, &TopBar::trustClicked);
    connect(refresh_, &QToolButton::clicked, this, &TopBar::refreshClicked);
    connect(settings, &QToolButton::clicked, this, &TopBar::settingsClicked);

    update_->setObjectName(QStringLiteral("updateAction"));
    refresh_->setObjectName(QStringLiteral("refreshAction"));
    trust->setObjectName(QStringLiteral("trustAction"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    // No layout manages the spinner, so it is placed by hand, once. On the 38 pixel button a
    // spinner 18 wide starts at 10.
    spinner_->move((refresh_->width() - spinner_->width()) / 2,
                   (refresh_->height() - spinner_->height()) / 2);
    // The mouse acts on the button beneath, as if the spinner weren't there.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 10, 4);
    layout->setSpacing(4);
    layout->addWidget(titleMark(this));
    layout->addSpacing(6);
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(update_);
    layout->addWidget(trust);
    layout->addWidget(refresh_);
    layout->addWidget(settings);

    // A button added to the bar later must join this list to answer to Enter.
    for (QToolButton* button : {update_, trust, refresh_, settings}) {
        button->installEventFilter(this);
    }
    setUpdate(std::nullopt);
}

bool TopBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QToolButton*>(watched);
        // Return is the main key and Enter the one on the number pad.
        if (button != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // On a disabled button click() does nothing, so Enter can't start a second search
            // during a scan. Returning true ends the key press here.
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TopBar::setUpdate(const std::optional<UpdateInfo>& update) {
    // Without an update the button is only hidden; its old tooltip and name stay until the next
    // update replaces them.
    update_->setVisible(update.has_value());
    if (update) {
        const QString name = tr("Обновление %1").arg(update->version);
        // A tooltip that looks like markup is rendered as markup. The version comes from the
        // manifest: such a one is escaped inside a tooltip that is rich text by its first tag.
        update_->setToolTip(Qt::mightBeRichText(name)
                                ? QStringLiteral("<p style='white-space:pre'>") +
                                      name.toHtmlEscaped() + QStringLiteral("</p>")
                                : name);
        // The plain name, not the escaped one: entities such as &lt; belong only in the rich text
        // tooltip.
        update_->setAccessibleName(name);
    }
}

void TopBar::setScanning(bool scanning) {
    refresh_->setEnabled(!scanning);
    // An empty icon leaves the button blank behind the spinner; the arrow is drawn anew when the
    // scan ends.
    refresh_->setIcon(scanning ? QIcon() : symbols::refreshIcon(theme::kText));
    spinner_->setVisible(scanning);
}

} // namespace velto::app
