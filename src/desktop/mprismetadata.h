#pragma once

#include "models/playerstate.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace mirelune {

// A stream title read as "Artist - Title" (a spaced hyphen, en dash or em dash; the first one splits).
struct SongParts {
    QString artist;
    QString title;
};
std::optional<SongParts> splitSongTitle(const QString &streamTitle);

// What the desktop's media controls show for `state`: the song as title (else the station's name), the artist
// when the song names one, the station as album, the cached station image when there is one.
QVariantMap mprisMetadata(const PlayerState &state, const QString &trackId, const QString &artFile);

// "Playing", "Paused" or "Stopped"; a station that is still opening counts as playing.
QString mprisPlaybackStatus(PlayStatus status);

} // namespace mirelune
