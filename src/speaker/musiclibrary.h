#pragma once

#include <QString>

namespace mirelune {

class ContentDirectory;
class ZonePlayer;

// The speaker's music library, reached through its ContentDirectory; the program only needs album art addresses.
class MusicLibrary {
public:
    MusicLibrary(ZonePlayer &player, ContentDirectory &contentDirectory);

    ZonePlayer &player() const { return m_player; }
    ContentDirectory &contentDirectory() const { return m_contentDirectory; }

    // An http: or https: URL unchanged; anything else is a path on the speaker's port 1400.
    QString buildAlbumArtFullUri(const QString &url) const;

private:
    ZonePlayer &m_player;
    ContentDirectory &m_contentDirectory;
};

} // namespace mirelune
