/*
 * Completes album art paths with the speaker's address.
 */
#include "speaker/musiclibrary.h"

#include "speaker/zoneplayer.h"

namespace mirelune {

MusicLibrary::MusicLibrary(ZonePlayer &player, ContentDirectory &contentDirectory)
    : m_player(player), m_contentDirectory(contentDirectory)
{}

QString MusicLibrary::buildAlbumArtFullUri(const QString &url) const
{
    if (url.startsWith(u"http:") || url.startsWith(u"https:"))
        return url;
    // No slash is inserted, so a path must bring its own leading one.
    return QStringLiteral("http://") + m_player.ipAddress() + QStringLiteral(":1400") + url;
}

} // namespace mirelune
