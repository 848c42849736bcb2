#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace mirelune {

// The song named by the comment header of an Ogg logical stream (Vorbis, Opus or FLAC in Ogg): the TITLE and
// ARTIST fields of its Vorbis comment.
struct OggTags {
    QString title;
    QString artist;

    // "Artist – Title" as stream servers announce songs; only the one that is there when the other is missing.
    QString streamTitle() const;

    // Reads the comment header of the first logical stream in `headerPages` (whole pages, as the page splitter
    // keeps them). None when there is no comment header or it is malformed; a header without either field gives
    // empty texts.
    static std::optional<OggTags> fromHeaderPages(QByteArrayView headerPages);
    // Reads one comment packet (the Vorbis, Opus or FLAC form).
    static std::optional<OggTags> fromCommentPacket(QByteArrayView packet);
};

} // namespace mirelune
