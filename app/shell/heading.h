#pragma once

class QLabel;

namespace velto::app {

// How much a heading stands out from the text around it.
enum class HeadingSize {
    // The program's name in the home screen's top bar.
    title,
    // The settings and update dialogs.
    large,
    // The other dialogs, the trusted devices and the pad's bar.
    medium,
    // A card's title.
    small,
};

// Makes `label` a heading: bold and larger than the text around it by `size`.
void makeHeading(QLabel& label, HeadingSize size);

} // namespace velto::app
