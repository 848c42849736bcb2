#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace mirelune {

class MusicLibrary;
class XmlElement;

// Reading the DIDL-Lite metadata a speaker reports for its current track.

struct RadioMetadata {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
};

// Whether a title merely repeats the track's URI (as such or percent-decoded). Never for an empty title or URI or
// a library track.
bool titleRepeatsUri(const QString &title, const QString &uri);

// Title, artist and album from a radio item's stream content ("TYPE=SNG|TITLE t|ARTIST a|ALBUM b" or
// "artist - title"), else its dc:title.
RadioMetadata readRadioMetadata(const XmlElement &item, const QString &uri);

// Fills "title", "artist", "album" and "album_art" of the track information from the parsed metadata.
void applyTrackMetadata(QHash<QString, QString> &info, const XmlElement &root, const MusicLibrary &library);

} // namespace mirelune
