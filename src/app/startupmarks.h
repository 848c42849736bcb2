#pragma once

class QWidget;

namespace mirelune {

// Writes the wall-clock time of the window's first painted frame and of the first painted station row to the
// "mirelune.startup" log category, so start-up can be measured from outside. Does nothing while that category
// is off (the default).
void watchStartupMarks(QWidget *window);

} // namespace mirelune
