#pragma once

#include <QString>

#include <exception>

namespace mirelune {

// The notices playback shows to the user, in one place.

// A station called `name` (may be empty) that could not be started, for the error that stopped it.
QString playbackErrorMessage(const std::exception_ptr &error, const QString &name);
// A live station that kept breaking until every retry was spent.
QString liveRecoveryExhaustedMessage(const QString &name);

} // namespace mirelune
