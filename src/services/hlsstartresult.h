#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// What the server answers when it starts (or joins) the HLS mirror of a station.
struct HlsStartResult {
    // Becomes the HLS session key that keepalives name.
    QString stationKey;
    // Absolute URL of the mirror's playlist.
    QString playlistUrl;
    // Absolute URL returning the current title, when the server offers one.
    std::optional<QString> nowPlayingUrl;

    static HlsStartResult fromJson(const QJsonObject &json);
    bool operator==(const HlsStartResult &) const = default;
};

} // namespace mirelune
