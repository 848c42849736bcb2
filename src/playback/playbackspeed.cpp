#include "playback/playbackspeed.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "platform/preferencesstore.h"

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

const QString kSpeedKey = QStringLiteral("playbackSpeed");

} // namespace

PlaybackSpeed::PlaybackSpeed(StoreLookup store) : m_store(std::move(store))
{
    try {
        if (const std::optional<QVariant> saved = m_store()->value(kSpeedKey)) {
            bool ok = false;
            const double speed = saved->toDouble(&ok);
            if (ok && std::isfinite(speed))
                m_value = std::clamp(speed, kMin, kMax);
        }
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not read the playback speed: ") + e.message();
    }
}

double PlaybackSpeed::set(double speed)
{
    m_value = std::isnan(speed) ? 1.0 : std::clamp(speed, kMin, kMax);
    try {
        m_store()->setValue(kSpeedKey, m_value);
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not keep the playback speed: ") + e.message();
    }
    return m_value;
}

} // namespace mirelune
