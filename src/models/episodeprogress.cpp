/*
 * Converts an episode's listening position from and to the backend's JSON and works out how much
 * of it has been heard.
 */
#include "models/episodeprogress.h"

#include "core/json.h"

#include <algorithm>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

EpisodeProgress EpisodeProgress::fromJson(const QJsonObject &json)
{
    EpisodeProgress p;
    p.episodeId = json::text(json, u"episode_id");
    p.positionSeconds = json::truncated(json, u"position_seconds");
    p.durationSeconds = json::optTruncated(json, u"duration_seconds");
    const QJsonValue completed = json.value(u"completed");
    p.completed = completed.isBool() && completed.toBool();
    return p;
}

OrderedJsonObject EpisodeProgress::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"episode_id"_s, episodeId);
    out.insert(u"position_seconds"_s, positionSeconds);
    // An unknown length is written as an explicit null, so the key is present in every object.
    out.insert(u"duration_seconds"_s, durationSeconds ? QJsonValue(*durationSeconds) : QJsonValue());
    out.insert(u"completed"_s, completed);
    return out;
}

std::optional<double> EpisodeProgress::fraction() const
{
    if (!durationSeconds || *durationSeconds <= 0)
        return std::nullopt;
    // A position past the reported length still gives a full bar: 130 of 120 seconds yields 1.0,
    // 30 of 120 yields 0.25.
    return std::clamp(static_cast<double>(positionSeconds) / static_cast<double>(*durationSeconds), 0.0, 1.0);
}

} // namespace mirelune
