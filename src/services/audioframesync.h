#pragma once

#include <QByteArrayView>

namespace mirelune {

// Finds where an MP3 or ADTS (AAC) frame begins in a piece of a stream, so that a recording is cut between two
// frames instead of inside one: a file that begins with half a frame can make a player (or ffprobe) take junk for
// a frame header and skip real audio. A frame start counts only when the next frame's header follows it.
class AudioFrameSync {
public:
    enum class Format { none, mpeg, adts };

    // The format the catalogue's codec names: MP3 (the default, as for file names), AAC, or none for the rest.
    static Format forCodec(const QString &codec);
    // The first offset in `data` where a frame begins whose successor's header also lies in `data`; -1 if none.
    static qsizetype findFrameStart(QByteArrayView data, Format format);
    // The length of the frame whose header is at `p` (at least 7 bytes available), or 0 when it is no header.
    static int frameLength(const unsigned char *p, Format format);
};

} // namespace mirelune
