#pragma once

#include <QStackedWidget>

namespace velto::app {

// The app's view: full pages stacked above the home screen. The top page is the one shown.
class PageStack : public QStackedWidget {
    Q_OBJECT
  public:
    explicit PageStack(QWidget* parent = nullptr);

    // Shows `page` above the current one; the stack owns it.
    void push(QWidget* page);
    // Removes the top page (never the last one) and shows the one below.
    void pop();
};

} // namespace velto::app
