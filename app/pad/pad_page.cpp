#include "pad/pad_page.h"

#include "velto_ffi/velto.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace velto::app {

PadPage::PadPage(Velto& core, QString title, QWidget* parent)
    : QWidget(parent), core_(core), title_(std::move(title)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(title_, this));
}

} // namespace velto::app
