/*
 * Keeps full pages in a stacked widget whose last index is the top page, and moves keyboard focus
 * along with the visible page.
 */
#include "shell/page_stack.h"

namespace velto::app {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setAccessibleName(QStringLiteral("Velto"));
}

void PageStack::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
}

void PageStack::pop() {
    if (count() < 2) {
        return;
    }
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    // Deletion waits for the event loop, so a page can pop itself from its own slot.
    top->deleteLater();
    setCurrentIndex(count() - 1);
    if (QWidget* below = currentWidget()) {
        below->setFocus();
    }
}

} // namespace velto::app
