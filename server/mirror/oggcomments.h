#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Follows an Ogg stream (Vorbis or Opus, chained or not) and reports the title that the comment header of each
// logical stream carries, as "Artist – Title" (only the one there is when the other is missing). This is how an
// Ogg station, which sends no ICY blocks, announces its titles. Pages are found and checked by libogg; memory stays
// bounded: junk is skipped, and a comment header larger than kMaxCommentBytes is given up on.
class OggCommentReader {
public:
    static constexpr std::size_t kMaxCommentBytes = 1024 * 1024;
    static constexpr std::size_t kMaxTitleBytes = 1024;

    OggCommentReader();
    ~OggCommentReader();
    OggCommentReader(const OggCommentReader &) = delete;
    OggCommentReader &operator=(const OggCommentReader &) = delete;

    // Reads `size` stream bytes; calls `onTitle` for each new logical stream whose comment header names a title or
    // an artist.
    void feed(const char *data, std::size_t size, const std::function<void(const std::string &)> &onTitle);
    // Bytes that libogg holds for the reader now: at most about kMaxCommentBytes plus two pages, whatever came.
    std::size_t bufferBytes() const
    {
        return static_cast<std::size_t>(m_sync.storage) + static_cast<std::size_t>(m_stream.body_storage);
    }

private:
    void page(ogg_page &page, const std::function<void(const std::string &)> &onTitle);

    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    bool m_following = false; // a Vorbis or Opus stream whose comment header has not come yet
};

// The title of a Vorbis ("\x03vorbis") or Opus ("OpusTags") comment header packet: "Artist – Title", the title or
// the artist alone, an empty text when it names neither, nothing when it is not a well-formed comment header.
std::optional<std::string> oggCommentTitle(const unsigned char *packet, std::size_t size);
