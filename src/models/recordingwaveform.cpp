/*
 * Turns waveform JSON into peaks and a duration without rejecting the document. A bad element
 * becomes 0 instead of being skipped, so that the peaks after it keep their place in time.
 */
#include "models/recordingwaveform.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

std::optional<double> numberOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

} // namespace

RecordingWaveform RecordingWaveform::fromJson(const QJsonObject &json)
{
    RecordingWaveform waveform;
    const QJsonArray peaks = json.value(u"peaks").toArray();
    waveform.peaks.reserve(static_cast<size_t>(peaks.size()));
    for (const QJsonValue &value : peaks) {
        const double peak = numberOf(value).value_or(0.0);
        // The clamp alone would not catch NaN. Infinity becomes 0, not 1.
        waveform.peaks.push_back(std::isfinite(peak) ? static_cast<float>(std::clamp(peak, 0.0, 1.0)) : 0.0f);
    }
    if (const std::optional<double> duration = numberOf(json.value(u"durationSec"));
        duration && std::isfinite(*duration) && *duration > 0)
        waveform.durationSeconds = *duration;
    return waveform;
}

} // namespace mirelune
