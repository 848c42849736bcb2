#include "playback/playbackspeed.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "platform/preferencekeys.h"
#include "platform/preferencesstore.h"

#include <algorithm>
#include <cmath>

namespace mirelune {

PlaybackSpeed::PlaybackSpeed(StoreLookup store) : m_store(std::move(store))
{
    try {
        if (const std::optional<double> saved = m_store()->find(pref::playbackSpeed))
            m_value = std::clamp(*saved, kMin, kMax);
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not read the playback speed: ") + e.message();
    }
}

double PlaybackSpeed::set(double speed)
{
    m_value = std::isnan(speed) ? 1.0 : std::clamp(speed, kMin, kMax);
    try {
        m_store()->set(pref::playbackSpeed, m_value);
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not keep the playback speed: ") + e.message();
    }
    return m_value;
}

} // namespace mirelune
