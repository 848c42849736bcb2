#pragma once

#include <QLoggingCategory>

// The speaker library logs through four named categories. Their FINE, FINER and WARNING levels map onto Qt's
// levels here, and only here: FINE and FINER are Qt's debug level (Qt has nothing finer), WARNING is Qt's
// warning. The categories start with debug off, so FINE lines appear only when asked for, for example with
// QT_LOGGING_RULES="speaker.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerCore)
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerServices)
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerZoneGroupState)

#define SPEAKER_FINE(category) qCDebug(category).noquote()
#define SPEAKER_FINER(category) qCDebug(category).noquote()
#define SPEAKER_WARNING(category) qCWarning(category).noquote()

// Whether FINE lines of the category are written, for lines that are costly to build.
#define SPEAKER_FINE_ENABLED(category) category().isDebugEnabled()
