/*
 * Finds the title in an Ogg stream that arrives in pieces of arbitrary size. Bytes go through
 * libogg's sync state, which yields whole pages; a page that opens a Vorbis or Opus stream makes
 * the reader follow that stream's serial number, and its pages are collected until the comment
 * header is complete. That packet is parsed once, after which the reader ignores the stream until
 * another one opens. The parser keeps no state and treats each length in the packet as untrusted.
 */
#include "server/mirror/oggcomments.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Comment headers store their lengths with the lowest byte first; assembling them from bytes works
// for any alignment and host byte order. The bytes 05 01 00 00 give 261.
std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool startsWith(const unsigned char *data, std::size_t size, const char *prefix, std::size_t length)
{
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// "KEY=" at the start of a comment, the key compared without regard to case.
bool hasKey(const unsigned char *comment, std::size_t size, const char *key)
{
    // `key` must be given in upper case, since only the comment's letters are converted. A match
    // proves that the comment is at least one byte longer than the key, so the caller can skip
    // "KEY=" without running past the end.
    const std::size_t length = std::strlen(key);
    if (size <= length || comment[length] != '=')
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = comment[i];
        if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != static_cast<unsigned char>(key[i]))
            return false;
    }
    return true;
}

std::string cleaned(const unsigned char *text, std::size_t size)
{
    // Control bytes become spaces, so a title cannot bring line breaks along. The size limit
    // applies before trimming, so leading spaces count towards it.
    std::string out;
    for (std::size_t i = 0; i < size && out.size() < OggCommentReader::kMaxTitleBytes; ++i)
        out += static_cast<char>(text[i] < 0x20 || text[i] == 0x7F ? ' ' : text[i]);
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

} // namespace

std::optional<std::string> oggCommentTitle(const unsigned char *packet, std::size_t size)
{
    std::size_t at = 0;
    if (startsWith(packet, size, "\x03vorbis", 7))
        at = 7;
    else if (startsWith(packet, size, "OpusTags", 8))
        at = 8;
    else
        return std::nullopt;
    // Reads one length and moves past it. `at` stays at or below `size` throughout, so `size - at`
    // cannot wrap around; the checks below compare against that remainder instead of adding to
    // `at`, which could overflow.
    auto field = [&](std::uint32_t &out) {
        if (size - at < 4)
            return false;
        out = le32(packet + at);
        at += 4;
        return true;
    };
    std::uint32_t vendor = 0, count = 0;
    if (!field(vendor) || vendor > size - at)
        return std::nullopt;
    at += vendor;
    if (!field(count))
        return std::nullopt;
    std::string title, artist;
    // `count` comes from the stream and may be huge, but each round uses up at least four bytes,
    // so the loop ends when the packet does. The first non-empty value of each key wins.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!field(length) || length > size - at)
            return std::nullopt;
        const unsigned char *comment = packet + at;
        // The offset is the key plus '=': for "TITLE=Song" the length is 10, and the 4 bytes from
        // offset 6 are the title.
        if (title.empty() && hasKey(comment, length, "TITLE"))
            title = cleaned(comment + 6, length - 6);
        else if (artist.empty() && hasKey(comment, length, "ARTIST"))
            artist = cleaned(comment + 7, length - 7);
        at += length;
    }
    if (!artist.empty() && !title.empty())
        return artist + " \xE2\x80\x93 " + title;
    return artist.empty() ? title : artist;
}

OggCommentReader::OggCommentReader()
{
    ogg_sync_init(&m_sync);
    ogg_stream_init(&m_stream, 0);
}

OggCommentReader::~OggCommentReader()
{
    ogg_stream_clear(&m_stream);
    ogg_sync_clear(&m_sync);
}

void OggCommentReader::feed(const char *data, std::size_t size, const std::function<void(const std::string &)> &onTitle)
{
    while (size > 0) {
        // Small bites: libogg's sync buffer holds at most one unfinished page (64 KiB) beyond them.
        const std::size_t bite = std::min<std::size_t>(size, 16 * 1024);
        char *buffer = ogg_sync_buffer(&m_sync, static_cast<long>(bite));
        if (!buffer)
            return;
        std::memcpy(buffer, data, bite);
        ogg_sync_wrote(&m_sync, static_cast<long>(bite));
        data += bite;
        size -= bite;
        ogg_page found;
        int result = 0;
        // 1: a page; -1: bytes skipped to find one; 0: more data needed.
        while ((result = ogg_sync_pageout(&m_sync, &found)) != 0) {
            // The page points into the sync buffer, so it is handled before the next bite is
            // written there.
            if (result > 0)
                page(found, onTitle);
        }
    }
}

void OggCommentReader::page(ogg_page &page, const std::function<void(const std::string &)> &onTitle)
{
    if (ogg_page_bos(&page)) {
        // A new logical stream: followed when it is Vorbis or Opus (its first packet is alone on this page).
        const bool audio = startsWith(page.body, static_cast<std::size_t>(page.body_len), "\x01vorbis", 7) ||
                           startsWith(page.body, static_cast<std::size_t>(page.body_len), "OpusHead", 8);
        if (!audio)
            return;
        // Also drops whatever was collected from an earlier stream, so packet numbers start again
        // at 0.
        ogg_stream_reset_serialno(&m_stream, ogg_page_serialno(&page));
        m_following = true;
    }
    // Skips pages of other streams multiplexed with this one, and the audio pages that follow once
    // the comment header has been read.
    if (!m_following || ogg_page_serialno(&page) != m_stream.serialno)
        return;
    if (ogg_stream_pagein(&m_stream, &page) != 0)
        return;
    if (static_cast<std::size_t>(m_stream.body_fill) > kMaxCommentBytes) {
        // Pictures or worse in the comments: this stream's title is given up on, and its memory freed.
        ogg_stream_reset(&m_stream);
        m_following = false;
        return;
    }
    ogg_packet packet;
    int result = 0;
    while (m_following && (result = ogg_stream_packetout(&m_stream, &packet)) != 0) {
        // The identification header is packet 0, the comment header packet 1.
        if (result < 0 || packet.packetno < 1)
            continue;
        // Cleared before parsing, so a malformed header also ends the search in this stream.
        m_following = false;
        const auto title = oggCommentTitle(packet.packet, static_cast<std::size_t>(packet.bytes));
        if (title && !title->empty())
            onTitle(*title);
    }
    if (!m_following)
        ogg_stream_reset(&m_stream);
}
