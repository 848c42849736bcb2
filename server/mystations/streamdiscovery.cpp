/*
 * Finds playable audio streams behind an address, which may be a stream, a playlist or a web page.
 * A fetched body is first classified by its bytes, then by its label and path. Playlists and the
 * starting page are parsed into entries, which join one queue and are fetched in turn, while audio
 * and HLS bodies become results. A single Discovery object holds the queue, the addresses seen,
 * the result and the overall deadline for one call. Running past that deadline yields an error
 * instead of a partial list.
 */
#include "server/mystations/streamdiscovery.h"

#include "server/core/text.h"
#include "server/core/textcodec.h"
#include "server/net/fetchrefusal.h"
#include "server/net/outboundfetcher.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs of white space become one blank; the ends are trimmed.
std::string collapse(const std::string &text)
{
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Leading white space leaves blank false because out is still empty. A blank is
            // written only ahead of a later character, so trailing white space vanishes: "  a \n b
            // " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

unsigned byteAt(const std::string &d, std::size_t at)
{
    // The cast through unsigned char keeps bytes from 0x80 up positive where char is signed; the
    // header tests and shifts below rely on it. The caller checks that the index is in range.
    return static_cast<unsigned char>(d[at]);
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// MPEG-1/2/2.5 Layer III frame at `at`: its size and bitrate, or 0.
std::size_t mp3Frame(const std::string &d, std::size_t at, int &bitrate)
{
    // Both tables give kbit/s by the four-bit index of the header. Index 0 and index 15 carry no
    // usable rate and are refused before the lookup.
    static const int bitratesV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int bitratesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int ratesV1[] = {44100, 48000, 32000, 0};
    // A frame header takes four bytes and opens with eleven set bits, so the second byte is tested
    // by its top three bits only.
    if (at + 4 > d.size() || byteAt(d, at) != 0xFF || (byteAt(d, at + 1) & 0xE0) != 0xE0)
        return 0;
    const unsigned b1 = byteAt(d, at + 1), b2 = byteAt(d, at + 2);
    const unsigned version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
    const unsigned bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    // Version 1 is reserved and layer value 1 means Layer III. Refusing rate index 3 here also
    // keeps the division below from dividing by zero. The bitrate argument stays untouched
    // whenever 0 is returned.
    if (version == 1 || layer != 1 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return 0;
    const bool v1 = version == 3;
    // MPEG-2 runs at half and MPEG-2.5 at a quarter of the MPEG-1 sampling rates, so index 0 gives
    // 44100, 22050 or 11025.
    const int rate = ratesV1[rateIndex] / (v1 ? 1 : version == 2 ? 2 : 4);
    bitrate = (v1 ? bitratesV1 : bitratesV2)[bitrateIndex];
    const int samples = v1 ? 1152 : 576;
    // Samples / 8 * bitrate * 1000 / rate is the frame length in bytes, rounded down. At 128
    // kbit/s and 44100 Hz, 144 * 128000 / 44100 gives 417, or 418 with the padding byte.
    return static_cast<std::size_t>(samples / 8 * bitrate * 1000 / rate) + padding;
}

// ADTS (AAC) frame at `at`: its length, or 0.
std::size_t adtsFrame(const std::string &d, std::size_t at)
{
    // The mask 0xF6 demands the twelve sync bits and a layer of zero, and ignores the MPEG version
    // and the checksum flag. As mp3Frame demands layer value 1, the same position cannot pass both
    // tests.
    if (at + 7 > d.size() || byteAt(d, at) != 0xFF || (byteAt(d, at + 1) & 0xF6) != 0xF0)
        return 0;
    if (((byteAt(d, at + 2) >> 2) & 0xF) > 12) // sampling frequency index
        return 0;
    // The length has 13 bits spread over three bytes: two, then eight, then three. With those bits
    // all zero but for a fourth byte of 0x20, it is 0x20 << 3 = 256.
    const std::size_t length =
        ((byteAt(d, at + 3) & 0x03u) << 11) | (byteAt(d, at + 4) << 3) | (byteAt(d, at + 5) >> 5);
    // The length includes the seven-byte header, so a smaller value cannot be a frame. It would
    // also let the caller look for the successor inside this very header.
    return length >= 7 ? length : 0;
}

// Decodes in one pass and does not scan its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". Whatever is not recognised stays as written.
std::string decodeEntities(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto semi = text.find(';', i);
        // A semicolon more than ten characters on belongs to other text, as in a query string with
        // bare ampersands. Only the ampersand is copied then; the loop goes on with the character
        // after it.
        if (semi == std::string::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string name = text.substr(i + 1, semi - i - 1);
        static const std::map<std::string, std::string> named = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
                                                                 {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
        unsigned long code = 0;
        bool numeric = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            // With one to seven checked digits std::stoul can neither throw nor overflow. The
            // limit still leaves room for the highest code point, 1114111 in decimal.
            numeric = !digits.empty() && digits.size() <= 7 &&
                      std::all_of(digits.begin(), digits.end(),
                                  [hex](unsigned char c) { return hex ? std::isxdigit(c) : std::isdigit(c); });
            if (numeric)
                code = std::stoul(digits, nullptr, hex ? 16 : 10);
        }
        // Zero, surrogates and values beyond Unicode are not encoded. They fall through to the
        // named lookup, miss there too, and so remain literal text.
        if (numeric && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            appendUtf8(out, static_cast<char32_t>(code));
            i = semi;
        } else if (const auto it = named.find(lowerAscii(name)); it != named.end()) {
            out += it->second;
            i = semi;
        } else {
            out += '&';
        }
    }
    return out;
}

std::string pathOf(const std::string &url)
{
    const auto schemeEnd = url.find("://");
    const auto start = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (start == std::string::npos)
        return {};
    return lowerAscii(url.substr(start, url.find_first_of("?#", start) - start));
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasPlaylistName(const std::string &url)
{
    const std::string path = pathOf(url);
    for (const char *ext : {".pls", ".m3u", ".m3u8", ".xspf", ".asx"})
        if (endsWith(path, ext))
            return true;
    return false;
}

std::string mediaType(const std::string &contentType)
{
    // Drops parameters such as a charset, so "Audio/MPEG; charset=utf-8" becomes "audio/mpeg". The
    // type tables are keyed in this form and must be asked with it.
    return lowerAscii(trimmed(contentType.substr(0, contentType.find(';'))));
}

// The start of a text body, without a byte order mark or leading blanks, in lower case.
std::string textStart(const std::string &body)
{
    std::size_t at = startsWith(body, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < body.size() && std::isspace(static_cast<unsigned char>(body[at])))
        ++at;
    // The 1024 characters bound the work on large bodies, but also mean that a marker such as the
    // html tag is found only if it occurs this early.
    return lowerAscii(body.substr(at, 1024));
}

// Strips a namespace prefix and folds case, so "x:TrackList" compares equal to "tracklist". The
// pointer must not be null; pugixml gives an empty string for a node without a name.
std::string localName(const char *name)
{
    const std::string text = name;
    const auto colon = text.find(':');
    return lowerAscii(colon == std::string::npos ? text : text.substr(colon + 1));
}

// Matches attribute names in any case and returns the first hit, or an empty string. The wanted
// name has to be passed in lower case, as only the other side is folded.
std::string attribute(const pugi::xml_node &node, const std::string &wanted)
{
    for (const pugi::xml_attribute &attr : node.attributes())
        if (lowerAscii(attr.name()) == wanted)
            return attr.value();
    return {};
}

bool loadXml(pugi::xml_document &doc, const std::string &text)
{
    // The default options read no DTD and expand only the predefined and numeric entities.
    return doc.load_buffer(text.data(), text.size(), pugi::parse_default);
}

struct Tag {
    std::string name; // lower case, with a leading "/" for a closing tag
    std::map<std::string, std::string> attributes;
};

// Reads the tag starting at text[at] == '<'; `at` ends after its '>'.
Tag readTag(const std::string &text, std::size_t &at)
{
    Tag tag;
    std::size_t i = at + 1;
    // A slash ends the name unless it comes first: "</audio" keeps it and gives "/audio", while
    // "<br/" gives "br".
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>' &&
           !(text[i] == '/' && i > at + 1))
        tag.name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
    while (i < text.size() && text[i] != '>') {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '/') {
            ++i;
            continue;
        }
        std::string name;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=' &&
               text[i] != '>' && text[i] != '/')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                // A quoted value may contain ">" and blanks. If its closing quote is missing, the
                // value takes the rest of the text and the scan ends there.
                const auto end = text.find(quote, i);
                value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
                i = end == std::string::npos ? text.size() : end + 1;
            } else {
                // An unquoted value does not stop at a slash, so href=/live/radio.pls is read
                // whole.
                while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>')
                    value += text[i++];
            }
        }
        // The first of several attributes with the same name wins, as in HTML. The name is empty
        // when a stray "=" was met; its value has been consumed, so the loop still advances.
        if (!name.empty() && !tag.attributes.count(name))
            tag.attributes[name] = decodeEntities(value);
    }
    at = i < text.size() ? i + 1 : text.size();
    return tag;
}

std::string attr(const Tag &tag, const std::string &name)
{
    const auto it = tag.attributes.find(name);
    return it == tag.attributes.end() ? std::string() : it->second;
}

bool isPlaylistType(const std::string &type)
{
    // Covers PLS, M3U, XSPF and ASX types. A type added here is taken by classifyBody as M3U or
    // HLS unless one of its earlier checks claims it.
    static const std::set<std::string> types = {
        "audio/x-scpls",  "application/pls+xml",   "audio/x-mpegurl",
        "audio/mpegurl",  "application/x-mpegurl", "application/vnd.apple.mpegurl",
        "audio/m3u",      "application/xspf+xml",  "video/x-ms-asf",
        "video/x-ms-asx", "audio/x-ms-asx"};
    return types.count(type) > 0;
}

// Both pointers refer to string literals, so copies may be kept freely. An empty type means that
// the content type is not known as audio.
struct AudioType {
    const char *type;
    const char *codec;
};

AudioType audioByContentType(const std::string &type)
{
    // The codec stays empty for containers such as Ogg, WebM and MP4, whose label does not tell
    // what is inside.
    static const std::map<std::string, AudioType> types = {
        {"audio/mpeg", {"mp3", "MP3"}},  {"audio/mp3", {"mp3", "MP3"}},    {"audio/mpeg3", {"mp3", "MP3"}},
        {"audio/aac", {"aac", "AAC"}},   {"audio/aacp", {"aac", "AAC+"}},  {"audio/x-aac", {"aac", "AAC"}},
        {"audio/ogg", {"ogg", ""}},      {"application/ogg", {"ogg", ""}}, {"audio/vorbis", {"ogg", "OGG"}},
        {"audio/opus", {"ogg", "OPUS"}}, {"audio/flac", {"flac", "FLAC"}}, {"audio/x-flac", {"flac", "FLAC"}},
        {"audio/webm", {"webm", ""}},    {"audio/mp4", {"mp4", ""}},
    };
    const auto it = types.find(type);
    return it == types.end() ? AudioType{"", ""} : it->second;
}

// Reads the digits at the start and ignores the rest, so "128, 128" gives 128 and text without a
// leading digit gives 0. Stopping after seven digits keeps the value within an int.
int leadingNumber(const std::string &text)
{
    const std::string t = trimmed(text);
    int value = 0;
    std::size_t i = 0;
    for (; i < t.size() && i < 7 && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
        value = value * 10 + (t[i] - '0');
    return i == 0 ? 0 : value;
}

std::string hlsCodec(const std::string &codecs)
{
    const std::string c = lowerAscii(codecs);
    // MP3 in MPEG-4 signalling also begins with "mp4a", so these two identifiers must be tested
    // before the general case, which would report AAC.
    if (c.find("mp4a.40.34") != std::string::npos || c.find("mp4a.6b") != std::string::npos)
        return "MP3";
    if (c.find("mp4a") != std::string::npos)
        return "AAC";
    if (c.find("opus") != std::string::npos)
        return "OPUS";
    if (c.find("vorbis") != std::string::npos)
        return "OGG";
    if (c.find("flac") != std::string::npos)
        return "FLAC";
    return {};
}

} // namespace

// Recognises audio from its bytes alone and returns an empty type when nothing fits. The bitrate
// is in kbit/s, with 0 for unknown. FLAC and Ogg go by their magic words; MP3 and AAC have none,
// so their frames are searched for.
AudioSniff sniffAudio(const std::string &bytes)
{
    AudioSniff out;
    const std::size_t window = std::min<std::size_t>(bytes.size(), 8192);
    if (startsWith(bytes, "fLaC"))
        return {"flac", "FLAC", 0};
    // The page marker may lie anywhere in the first 8192 bytes, since a live stream need not be
    // joined at a page boundary. The codec is known only if an identification header follows
    // within 512 bytes.
    const auto ogg = bytes.find("OggS");
    if (ogg != std::string::npos && ogg < window) {
        out.type = "ogg";
        const std::string head = bytes.substr(ogg, 512);
        if (const auto vorbis = head.find("\x01vorbis"); vorbis != std::string::npos) {
            out.codec = "OGG";
            // From the packet start, seven bytes of type and name, four of version, one for
            // channels, four for the rate and four for the maximum bitrate put the nominal bitrate
            // at offset 20, little endian. A value of 128000 bit/s gives 128.
            if (vorbis + 24 <= head.size()) {
                const std::int32_t nominal =
                    static_cast<std::int32_t>(byteAt(head, vorbis + 20) | (byteAt(head, vorbis + 21) << 8) |
                                              (byteAt(head, vorbis + 22) << 16) | (byteAt(head, vorbis + 23) << 24));
                // Encoders may leave the nominal bitrate unset as zero or a negative number, which
                // is why the field is read as signed.
                if (nominal > 0)
                    out.bitrate = nominal / 1000;
            }
        } else if (head.find("OpusHead") != std::string::npos) {
            out.codec = "OPUS";
        } else if (head.find("\x7F"
                             "FLAC") != std::string::npos) {
            // The marker in the test is written as two literals because F is a hex digit: joined,
            // the escape would swallow it.
            out.codec = "FLAC";
        }
        return out;
    }
    std::size_t at = 0;
    if (bytes.size() >= 10 && startsWith(bytes, "ID3")) {
        // The tag size is stored with seven bits per byte and leaves out the ten-byte header. Size
        // bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the search for frames starts at 267.
        const std::size_t tagSize =
            (byteAt(bytes, 6) << 21) | (byteAt(bytes, 7) << 14) | (byteAt(bytes, 8) << 7) | byteAt(bytes, 9);
        at = 10 + tagSize;
        // A tag longer than what was read: ID3 heads MP3 almost always.
        if (at + 4 > bytes.size())
            return {"mp3", "MP3", 0};
    }
    // A stream may be joined mid-frame: look for a frame whose successor starts where it says.
    const std::size_t end = std::min(bytes.size(), at + 8192);
    for (std::size_t i = at; i + 4 <= end; ++i) {
        if (byteAt(bytes, i) != 0xFF)
            continue;
        int bitrate = 0, nextBitrate = 0;
        if (const std::size_t size = mp3Frame(bytes, i, bitrate)) {
            // One header can turn up by chance in other data, so a second one must follow at the
            // computed distance. If the data ends before that point, the first header is accepted
            // alone.
            if (i + size + 4 > bytes.size() || mp3Frame(bytes, i + size, nextBitrate))
                return {"mp3", "MP3", bitrate};
        }
        if (const std::size_t length = adtsFrame(bytes, i)) {
            // The same successor rule as for MP3, with the seven bytes an ADTS header needs. The
            // bitrate stays 0, as this header does not state one.
            if (i + length + 7 > bytes.size() || adtsFrame(bytes, i + length))
                return {"aac", "AAC", 0};
        }
    }
    return out;
}

// Decides what a body is, from the strongest evidence to the weakest: audio bytes, text markers,
// then content type and path. Servers often mislabel playlists, so the label counts only when the
// content is silent. It is also called on bodies still being read, so the answer may change as
// more arrives.
BodyKind classifyBody(const std::string &contentType, const std::string &url, const std::string &body)
{
    if (!sniffAudio(body).type.empty())
        return BodyKind::Audio;
    const std::string start = textStart(body);
    if (startsWith(start, "[playlist]"))
        return BodyKind::Pls;
    // Plain and HLS playlists share this header; only HLS uses tags starting with "#EXT-X-". The
    // marker is compared in lower case because textStart folds it, whereas the tag is sought in
    // the untouched body.
    if (startsWith(start, "#extm3u"))
        return body.find("#EXT-X-") != std::string::npos ? BodyKind::Hls : BodyKind::M3u;
    if (startsWith(start, "<")) {
        if (start.find("<asx") != std::string::npos)
            return BodyKind::Asx;
        // The second pattern catches a root element with a namespace prefix, such as "x:playlist".
        // ASX has been ruled out by then.
        if (start.find("<playlist") != std::string::npos || start.find(":playlist") != std::string::npos)
            return BodyKind::Xspf;
        if (start.find("<html") != std::string::npos || start.find("<!doctype html") != std::string::npos ||
            start.find("<head") != std::string::npos || start.find("<body") != std::string::npos)
            return BodyKind::Html;
    }
    const std::string type = mediaType(contentType);
    const std::string path = pathOf(url);
    if (type == "audio/x-scpls" || type == "application/pls+xml" || endsWith(path, ".pls"))
        return BodyKind::Pls;
    if (type == "application/xspf+xml" || endsWith(path, ".xspf"))
        return BodyKind::Xspf;
    // This picks the three Microsoft types out of the playlist set. It has to precede the general
    // playlist check, which would treat them as M3U.
    if (isPlaylistType(type) && type.find("ms-as") != std::string::npos)
        return BodyKind::Asx;
    if (endsWith(path, ".asx"))
        return BodyKind::Asx;
    if (isPlaylistType(type) || endsWith(path, ".m3u") || endsWith(path, ".m3u8"))
        return body.find("#EXT-X-") != std::string::npos ? BodyKind::Hls : BodyKind::M3u;
    if (*audioByContentType(type).type)
        return BodyKind::Audio;
    if (type == "text/html" || type == "application/xhtml+xml")
        return BodyKind::Html;
    // A bare list of addresses is an M3U without its header.
    if (startsWith(start, "http://") || startsWith(start, "https://"))
        return BodyKind::M3u;
    return BodyKind::Unknown;
}

// Collects FileN and TitleN lines by their number, so title and address may come in either order
// and the entries leave sorted by N. Lines with other keys, such as NumberOfEntries, are ignored.
ParsedPage parsePls(const std::string &text, const std::string &baseUrl)
{
    std::map<int, PlaylistEntry> numbered;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const std::string line = trimmed(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = lowerAscii(trimmed(line.substr(0, equals)));
        const std::string value = trimmed(line.substr(equals + 1));
        const bool file = startsWith(key, "file"), title = startsWith(key, "title");
        if (!file && !title)
            continue;
        const std::string digits = key.substr(file ? 4 : 5);
        // Up to four checked digits keep std::stoi from throwing. A key without a number is
        // dropped.
        if (digits.empty() || digits.size() > 4 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        PlaylistEntry &entry = numbered[std::stoi(digits)];
        if (file)
            entry.url = value.empty() ? std::string() : resolveUrl(baseUrl, value);
        else
            entry.title = value;
    }
    ParsedPage page;
    // A title whose number has no address left an entry with an empty url, which is skipped here.
    for (auto &[number, entry] : numbered)
        if (!entry.url.empty())
            page.entries.push_back(std::move(entry));
    return page;
}

// Reads line by line; each line that is neither empty nor a comment is an address, resolved
// against baseUrl. A title from #EXTINF is held until the next address.
ParsedPage parseM3u(const std::string &text, const std::string &baseUrl)
{
    ParsedPage page;
    std::string title;
    std::size_t at = startsWith(text, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const std::string line = trimmed(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if (startsWith(line, "#EXTINF:")) {
                const auto comma = line.find(',');
                // The title follows the first comma: "#EXTINF:-1,Radio One" gives "Radio One".
                // Without a comma an earlier pending title is cleared.
                title = comma == std::string::npos ? std::string() : trimmed(line.substr(comma + 1));
            } else if (startsWith(line, "#PLAYLIST:")) {
                page.name = trimmed(line.substr(10));
            }
            continue;
        }
        page.entries.push_back({resolveUrl(baseUrl, line), title});
        // Without this, an address lacking its own #EXTINF would inherit the title of the one
        // before.
        title.clear();
    }
    return page;
}

// Returns an empty page if the text is not well-formed XML or its root is another element. Names
// are compared without prefix or case.
ParsedPage parseXspf(const std::string &text, const std::string &baseUrl)
{
    ParsedPage page;
    pugi::xml_document doc;
    if (!loadXml(doc, text))
        return page;
    const pugi::xml_node root = doc.document_element();
    if (localName(root.name()) != "playlist")
        return page;
    for (const pugi::xml_node &child : root.children()) {
        const std::string name = localName(child.name());
        if (name == "title") {
            page.name = collapse(child.text().get());
        } else if (name == "tracklist") {
            for (const pugi::xml_node &track : child.children()) {
                if (localName(track.name()) != "track")
                    continue;
                std::string title;
                // Locations are gathered first because the title may come after them within the
                // track. Each non-empty location then becomes an entry of its own under the same
                // title.
                std::vector<std::string> locations;
                for (const pugi::xml_node &field : track.children()) {
                    const std::string fieldName = localName(field.name());
                    if (fieldName == "location")
                        locations.push_back(trimmed(field.text().get()));
                    else if (fieldName == "title")
                        title = collapse(field.text().get());
                }
                for (const std::string &location : locations)
                    if (!location.empty())
                        page.entries.push_back({resolveUrl(baseUrl, location), title});
            }
        }
    }
    return page;
}

// Works like parseXspf, but takes addresses from the href attribute of each ref. Text that does
// not load as XML gives an empty page.
ParsedPage parseAsx(const std::string &text, const std::string &baseUrl)
{
    ParsedPage page;
    pugi::xml_document doc;
    if (!loadXml(doc, text))
        return page;
    const pugi::xml_node root = doc.document_element();
    if (localName(root.name()) != "asx")
        return page;
    // ASX names its elements and attributes in any case.
    for (const pugi::xml_node &child : root.children()) {
        const std::string name = localName(child.name());
        if (name == "title") {
            page.name = collapse(child.text().get());
        } else if (name == "entry") {
            std::string title;
            std::vector<std::string> refs;
            for (const pugi::xml_node &field : child.children()) {
                const std::string fieldName = localName(field.name());
                if (fieldName == "ref")
                    refs.push_back(trimmed(attribute(field, "href")));
                else if (fieldName == "title")
                    title = collapse(field.text().get());
            }
            for (const std::string &ref : refs)
                if (!ref.empty())
                    page.entries.push_back({resolveUrl(baseUrl, ref), title});
        } else if (name == "entryref") {
            // An entryref points to another playlist and brings no title, so its entry has none;
            // the streams found behind it may supply their own.
            const std::string href = trimmed(attribute(child, "href"));
            if (!href.empty())
                page.entries.push_back({resolveUrl(baseUrl, href), {}});
        }
    }
    return page;
}

// Scans tags in order without building a tree, and gathers media sources, playlist links, a name
// and an icon. Addresses are kept raw in found until the end, since a base tag met later applies
// to all of them.
ParsedPage parseHtml(const std::string &text, const std::string &baseUrl)
{
    ParsedPage page;
    std::string base = baseUrl, title, siteName, icon, touchIcon;
    bool inAudio = false, baseSeen = false;
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        if (text.compare(at, 4, "<!--") == 0) {
            const auto end = text.find("-->", at + 4);
            at = end == std::string::npos ? text.size() : end + 3;
            continue;
        }
        // A "<" not followed by a letter or slash is plain text, as in "a < b", or a declaration
        // such as the doctype. Stepping over that one character resumes the search.
        if (at + 1 >= text.size() || !(std::isalpha(static_cast<unsigned char>(text[at + 1])) || text[at + 1] == '/')) {
            ++at;
            continue;
        }
        const Tag tag = readTag(text, at);
        if (tag.name == "script" || tag.name == "style") {
            const std::string close = "</" + tag.name;
            // Script and style contents are skipped, as markup inside their strings would be read
            // as tags. The position lands on the closing tag, or at the end of the text if there
            // is none.
            const auto end =
                std::search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), close.begin(), close.end(),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
            at = static_cast<std::size_t>(end - text.begin());
        } else if (tag.name == "title" && title.empty()) {
            // The title is looked for in the next 4096 characters only. Without a closing tag in
            // that range it stays empty, so a later title tag may still fill it.
            const auto end = lowerAscii(text.substr(at, 4096)).find("</title");
            title = collapse(decodeEntities(text.substr(at, end == std::string::npos ? 0 : end)));
        } else if (tag.name == "base" && !baseSeen && !attr(tag, "href").empty()) {
            // Only the first base with an href counts. It may itself be relative, so it is
            // resolved against the address of the page.
            base = resolveUrl(baseUrl, attr(tag, "href"));
            baseSeen = true;
        } else if (tag.name == "meta" && lowerAscii(attr(tag, "property")) == "og:site_name") {
            siteName = collapse(attr(tag, "content"));
        } else if (tag.name == "link") {
            // Blanks around the value allow a match on whole words: "shortcut icon" contains "
            // icon ", but "apple-touch-icon" does not and is kept apart as the fallback.
            const std::string rel = " " + lowerAscii(attr(tag, "rel")) + " ";
            const std::string href = attr(tag, "href");
            if (rel.find(" icon ") != std::string::npos && icon.empty())
                icon = href;
            else if (rel.find(" apple-touch-icon ") != std::string::npos && touchIcon.empty())
                touchIcon = href;
            else if (!href.empty() && (isPlaylistType(mediaType(attr(tag, "type"))) || hasPlaylistName(href)))
                found.push_back(href);
        } else if (tag.name == "audio") {
            inAudio = true;
            if (!attr(tag, "src").empty())
                found.push_back(attr(tag, "src"));
        } else if (tag.name == "/audio") {
            inAudio = false;
        } else if (tag.name == "source") {
            const std::string type = mediaType(attr(tag, "type"));
            // A source also occurs inside video and picture elements, so outside an audio element
            // its type must say audio.
            if (!attr(tag, "src").empty() && (inAudio || startsWith(type, "audio/")))
                found.push_back(attr(tag, "src"));
        } else if (tag.name == "a") {
            const std::string href = attr(tag, "href");
            // The link is resolved before the test because pathOf needs a slash to find a path; a
            // bare "live.m3u" has none.
            if (!href.empty() && hasPlaylistName(resolveUrl(baseUrl, href)))
                found.push_back(href);
        }
    }
    for (const std::string &ref : found)
        page.entries.push_back({resolveUrl(base, ref), {}});
    page.name = !title.empty() ? title : siteName;
    const std::string chosenIcon = !icon.empty() ? icon : touchIcon;
    if (!chosenIcon.empty())
        page.favicon = resolveUrl(base, chosenIcon);
    return page;
}

// Reports bitrate and codec of the variant with the highest bandwidth in a master playlist. For
// example, BANDWIDTH=128000,CODECS="mp4a.40.2" yields 128 and AAC. Other lines, the variant
// addresses included, are passed over.
HlsInfo parseHls(const std::string &text)
{
    HlsInfo info;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const std::string line = trimmed(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
        if (!startsWith(line, "#EXT-X-STREAM-INF:"))
            continue;
        int bandwidth = 0;
        std::string codecs;
        if (const auto b = line.find("BANDWIDTH="); b != std::string::npos && (b == 0 || line[b - 1] != '-'))
            bandwidth = leadingNumber(line.substr(b + 10, 12)) / 1000;
        // AVERAGE-BANDWIDTH also contains "BANDWIDTH="; the check above skips it only when it comes first.
        if (const auto b = line.find(",BANDWIDTH="); b != std::string::npos)
            bandwidth = leadingNumber(line.substr(b + 11, 12)) / 1000;
        if (const auto c = line.find("CODECS=\""); c != std::string::npos)
            codecs = line.substr(c + 8, line.find('"', c + 8) - c - 8);
        // Codec and bitrate are replaced together, so they describe the same variant. On a tie the
        // later one wins.
        if (bandwidth >= info.bitrate) {
            info.bitrate = bandwidth;
            info.codec = hlsCodec(codecs);
        }
    }
    return info;
}

namespace {

struct Candidate {
    std::string url;
    std::string title;
    // Counts the steps from the address the user gave: 0 for that address, 1 for what it lists, 2
    // for what a listed playlist lists.
    int depth = 0;
};

// Serves one call of run: the deadline starts at construction, and the queue and the seen set are
// not reset. The fetcher and the limits are held by reference and must outlive the object.
class Discovery {
public:
    Discovery(const OutboundFetcher &fetcher, const DiscoveryLimits &limits)
        : m_fetcher(fetcher), m_limits(limits), m_deadline(SteadyClock::now() + limits.total)
    {}

    DiscoveryResult run(const std::string &url)
    {
        // A stream never ends: once its first bytes show audio, reading stops.
        FetchRequest request = pageRequest(m_deadline, [](const FetchResult &soFar) {
            return classifyBody(soFar.header("Content-Type"), soFar.url, soFar.body) == BodyKind::Audio;
        });
        // Only a failure of this first fetch is reported as such. Failed candidates are dropped
        // later, so a page with nothing but dead links ends in success with no streams.
        const FetchResult page = m_fetcher.fetch(url, request);
        if (!page.ok())
            return failure(page);
        m_result.streams.clear();
        take(page, Candidate{url, {}, 0});
        // Taking from the front and adding at the back visits all entries of the page before those
        // of nested playlists, so streams keep the order of the page within each depth.
        while (!m_queue.empty()) {
            if (SteadyClock::now() >= m_deadline)
                return timedOut();
            const Candidate candidate = m_queue.front();
            m_queue.pop_front();
            probe(candidate);
        }
        // The check in the loop cannot catch the time running out during the last candidate,
        // because the queue is empty by then. The flag set in probe covers that case.
        if (m_expired)
            return timedOut();
        // An audio address has no page name, and a playlist may lack one. The first stream that
        // has a name then lends it to the whole result.
        if (m_result.name.empty()) {
            for (const DiscoveredStream &stream : m_result.streams) {
                if (!stream.name.empty()) {
                    m_result.name = stream.name;
                    break;
                }
            }
        }
        return m_result;
    }

private:
    FetchRequest pageRequest(SteadyClock::time_point deadline, std::function<bool(const FetchResult &)> enough) const
    {
        FetchRequest request;
        request.deadline = deadline;
        request.maxBytes = m_limits.pageBytes;
        request.peekBytes = m_limits.probeBytes;
        request.enough = std::move(enough);
        return request;
    }

    DiscoveryResult failure(const FetchResult &fetched) const
    {
        // A timeout gets the same 504 answer as one noticed between fetches. Other failures pass
        // on the message of the fetcher, with a status derived from the kind of failure.
        if (fetched.failure == FetchFailure::TimedOut)
            return timedOut();
        DiscoveryResult result;
        result.error = fetched.error;
        result.status = fetchFailureStatus(fetched.failure, RefusalStatuses{400, 403});
        return result;
    }

    DiscoveryResult timedOut() const
    {
        // Starts from a fresh result, so streams found before the time ran out are not handed
        // over.
        DiscoveryResult result;
        result.status = 504;
        const auto ms = m_limits.total.count();
        // The limit is shown in seconds with at most one decimal, cut and not rounded: 10000 gives
        // "10 s" and 7500 gives "7.5 s".
        result.error = "discovery took longer than " + std::to_string(ms / 1000) +
                       (ms % 1000 ? "." + std::to_string(ms % 1000 / 100) : std::string()) + " s";
        return result;
    }

    void probe(const Candidate &candidate)
    {
        // Each candidate has its own time limit, cut short by the overall deadline, so that one
        // slow server cannot use up the time of the others.
        const auto deadline = std::min(m_deadline, SteadyClock::now() + m_limits.probe);
        // Enough once the first bytes tell audio or something that is no playlist; playlists are read whole.
        FetchRequest request = pageRequest(deadline, [](const FetchResult &soFar) {
            const BodyKind kind = classifyBody(soFar.header("Content-Type"), soFar.url, soFar.body);
            return kind == BodyKind::Audio || kind == BodyKind::Html || kind == BodyKind::Unknown;
        });
        const FetchResult fetched = m_fetcher.fetch(candidate.url, request);
        if (!fetched.ok()) {
            // Dead, refused or too large: not a stream to offer. Running out of the whole time is another matter.
            if (fetched.failure == FetchFailure::TimedOut && SteadyClock::now() >= m_deadline)
                m_expired = true;
            return;
        }
        take(fetched, candidate);
    }

    void enqueue(const ParsedPage &parsed, int depth)
    {
        for (const PlaylistEntry &entry : parsed.entries) {
            // The limit counts distinct addresses over the whole run, not per page, since m_seen
            // is not emptied as candidates are handled.
            if (m_seen.size() >= m_limits.maxCandidates)
                return;
            // An address is marked when queued, not when fetched, so two playlists naming it cause
            // one fetch. The title and depth of its first mention stand.
            if (!m_seen.insert(entry.url).second)
                continue;
            m_queue.push_back({entry.url, entry.title, depth});
        }
    }

    // Turns a fetched body into results or into further candidates. Audio and HLS end here as
    // streams, and the other known kinds are parsed with the fetched address as base for relative
    // entries.
    void take(const FetchResult &fetched, const Candidate &candidate)
    {
        const BodyKind kind = classifyBody(fetched.header("Content-Type"), fetched.url, fetched.body);
        const bool top = candidate.depth == 0;
        ParsedPage parsed;
        switch (kind) {
        case BodyKind::Audio:
            addAudio(fetched, candidate);
            return;
        case BodyKind::Hls: {
            const HlsInfo info = parseHls(fetched.body);
            // HLS needs the whole playlist, as the best variant may be listed last. Audio has no
            // such condition, because a live stream has no end to reach.
            if (fetched.complete)
                addStream({candidate.url, "hls", info.bitrate, info.codec, candidate.title});
            return;
        }
        case BodyKind::Pls:
            parsed = parsePls(fetched.body, fetched.url);
            break;
        case BodyKind::M3u:
            parsed = parseM3u(fetched.body, fetched.url);
            break;
        case BodyKind::Xspf:
            parsed = parseXspf(fetched.body, fetched.url);
            break;
        case BodyKind::Asx:
            parsed = parseAsx(fetched.body, fetched.url);
            break;
        case BodyKind::Html:
            // Only the page the user named is read as a page; a page behind a link is no stream.
            if (!top)
                return;
            parsed = parseHtml(fetched.body, fetched.url);
            break;
        case BodyKind::Unknown:
            return;
        }
        // A playlist inside a playlist is followed once, not deeper.
        if (!fetched.complete || candidate.depth > 1)
            return;
        // Only the starting page names the result; nested playlists must not overwrite its name or
        // icon.
        if (top) {
            m_result.name = parsed.name;
            m_result.favicon = parsed.favicon;
        }
        enqueue(parsed, candidate.depth + 1);
    }

    void addAudio(const FetchResult &fetched, const Candidate &candidate)
    {
        const AudioSniff sniff = sniffAudio(fetched.body);
        const AudioType labelled = audioByContentType(mediaType(fetched.header("Content-Type")));
        DiscoveredStream stream;
        stream.url = candidate.url;
        // What the bytes show outranks the content type. The label fills in only what the sniffing
        // left empty, such as the codec of an Ogg stream joined past its headers.
        stream.type = !sniff.type.empty() ? sniff.type : labelled.type;
        stream.codec = !sniff.codec.empty() ? sniff.codec : labelled.codec;
        // An ADTS header is sniffed as plain AAC, so the more precise label is kept, provided that
        // the bytes confirm AAC at all.
        if (sniff.type == "aac" && std::string(labelled.codec) == "AAC+")
            stream.codec = "AAC+";
        // The bitrate announced by the server comes first; the one from the first frame is the
        // fallback and describes just that frame if the rate varies.
        stream.bitrate = leadingNumber(fetched.header("icy-br"));
        if (stream.bitrate == 0)
            stream.bitrate = sniff.bitrate;
        // The station's own name is preferred to the title from the playlist or page that led
        // here.
        stream.name = trimmed(fetched.header("icy-name"));
        if (stream.name.empty())
            stream.name = candidate.title;
        addStream(stream);
    }

    void addStream(const DiscoveredStream &stream)
    {
        // Streams are unique by address and the first one added stays. A plain search is enough,
        // as maxCandidates bounds the number of addresses queued.
        for (const DiscoveredStream &known : m_result.streams)
            if (known.url == stream.url)
                return;
        m_result.streams.push_back(stream);
    }

    const OutboundFetcher &m_fetcher;
    const DiscoveryLimits &m_limits;
    const SteadyClock::time_point m_deadline;
    DiscoveryResult m_result;
    std::deque<Candidate> m_queue;
    std::set<std::string> m_seen;
    bool m_expired = false;
};

} // namespace

DiscoveryResult discoverStreams(const OutboundFetcher &fetcher, const std::string &url, const DiscoveryLimits &limits)
{
    // A new object for each call starts the clock afresh and shares no state with other calls. The
    // references it holds stay valid, as run finishes before this function returns.
    return Discovery(fetcher, limits).run(url);
}
