/*
 * Turns a player state into the values the desktop's media controls read: a metadata map and a
 * status word. The map takes its title and artist from the stream title, split in two where that
 * works, and the rest from the station. The functions keep nothing between calls, so the same
 * arguments give the same result.
 */
#include "desktop/mprismetadata.h"

#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QUrl>

namespace mirelune {

std::optional<SongParts> splitSongTitle(const QString &streamTitle)
{
    // Whitespace is required on both sides, so "Lo-Fi Trio - Dawn" splits only at the second
    // hyphen. "A - B - C" gives "A" and "B - C".
    static const QRegularExpression separator(QStringLiteral("\\s+[-\u2013\u2014]\\s+"));
    const QRegularExpressionMatch match = separator.match(streamTitle);
    if (!match.hasMatch())
        return std::nullopt;
    SongParts parts{streamTitle.left(match.capturedStart()).trimmed(), streamTitle.mid(match.capturedEnd()).trimmed()};
    // With one side empty there is no real pair, and the caller shows the whole text as the title.
    if (parts.artist.isEmpty() || parts.title.isEmpty())
        return std::nullopt;
    return parts;
}

QVariantMap mprisMetadata(const PlayerState &state, const QString &trackId, const QString &artFile)
{
    QVariantMap metadata;
    if (!state.station)
        return metadata;
    // MPRIS types the track id as an object path, so a plain string would have the wrong D-Bus
    // signature.
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId)));
    const QString song = state.streamTitle.value_or(QString()).trimmed();
    if (const std::optional<SongParts> parts = splitSongTitle(song)) {
        metadata.insert(QStringLiteral("xesam:title"), parts->title);
        // A list even for one artist, because xesam:artist is an array of strings.
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{parts->artist});
    } else {
        metadata.insert(QStringLiteral("xesam:title"), song.isEmpty() ? state.station->name : song);
    }
    metadata.insert(QStringLiteral("xesam:album"), state.station->name);
    if (!state.station->homepage.isEmpty())
        metadata.insert(QStringLiteral("xesam:url"), state.station->homepage);
    if (!artFile.isEmpty())
        metadata.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(artFile).toString());
    // A live window has a length the desktop can seek in; plain live radio has none.
    if (state.liveDvrAvailable() && state.duration)
        metadata.insert(QStringLiteral("mpris:length"), qint64(state.duration->count()) * 1000);
    return metadata;
}

QString mprisPlaybackStatus(PlayStatus status)
{
    switch (status) {
    case PlayStatus::loading:
    case PlayStatus::playing:
        return QStringLiteral("Playing");
    case PlayStatus::paused:
        return QStringLiteral("Paused");
    case PlayStatus::stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

} // namespace mirelune
