#pragma once

class QObject;
class QWidget;

namespace mirelune {

// Writes the wall-clock time of the window's first painted frame and of the first painted station row to the
// "mirelune.startup" log category, so start-up can be measured from outside. Does nothing while that category
// is off (the default).
void watchStartupMarks(QWidget *window);

class ServiceRegistry;
// Writes the time the player first plays ("first audio") to the same category, for as long as `owner` lives.
void watchFirstAudio(ServiceRegistry &registry, QObject *owner);

} // namespace mirelune
