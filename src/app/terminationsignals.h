#pragma once

class QCoreApplication;

namespace mirelune {

// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl+C in a terminal) end the event loop as a window
// close does, so playback stops and settings are saved instead of the process dying mid-write.
void quitOnTerminationSignals(QCoreApplication &app);

} // namespace mirelune
