/*
 * Converts between UTF-8 and Windows-1252. A strict decoder reads one code point at a time and
 * serves both the validity check and the conversion to Windows-1252. Text that passes the check is
 * returned as it came; otherwise its bytes are mapped one by one through the table for 0x80-0x9F
 * and encoded again.
 */
#include "server/core/textcodec.h"

#include <cstdint>
#include <iterator>

namespace {

// Windows-1252's characters at 0x80-0x9F (where Latin-1 has control codes); 0 where it has none.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The code point starting at `at`, advancing `at`; nothing (and `at` past the bad byte) for malformed input.
bool nextCodePoint(const std::string &text, std::size_t &at, char32_t &out)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    // `least` is the smallest code point that needs this many bytes; a smaller result is an
    // overlong form.
    char32_t c = 0, least = 0;
    if (lead < 0x80) {
        out = lead;
        ++at;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte without a lead, or 0xF8 and above, cannot start a character.
        ++at;
        return false;
    }
    // The last byte's index must lie inside the text: a three-byte lead at 0 needs index 2, so a
    // text of 2 bytes is cut short.
    if (at + extra >= text.size()) {
        ++at;
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is read afresh: C3 41
            // gives one failure and then "A".
            ++at;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the
        // euro sign.
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        ++at;
        return false;
    }
    at += extra + 1;
    out = c;
    return true;
}

} // namespace

// The length follows from the size of `c`: 0x20AC falls in the three-byte range and is written as
// E2 82 AC. The value is not checked, so surrogates or numbers above 0x10FFFF would come out as
// malformed bytes.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValidUtf8(const std::string &bytes)
{
    char32_t c = 0;
    for (std::size_t at = 0; at < bytes.size();)
        if (!nextCodePoint(bytes, at, c))
            return false;
    return true;
}

std::string utf8FromStationText(const std::string &bytes)
{
    // The choice is made for the whole text: a single malformed byte makes valid sequences
    // elsewhere read as Windows-1252 too, so C3 A9 becomes "Ã©" there instead of "é".
    if (isValidUtf8(bytes))
        return bytes;
    std::string out;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Outside 0x80-0x9F a byte's value is its code point; inside, 0x80 gives U+20AC and 0x81
        // gives 0.
        const char32_t c = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b;
        // 0 becomes the replacement character U+FFFD, for a gap in the table as for a zero byte.
        appendUtf8(out, c ? c : 0xFFFD);
    }
    return out;
}

std::string windows1252FromUtf8(const std::string &utf8)
{
    std::string out;
    char32_t c = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        if (!nextCodePoint(utf8, at, c)) {
            // The decoder has already moved past the bad byte, so the loop goes on with the next
            // one.
            out += '?';
            continue;
        }
        // These ranges have the same numbers in both character sets.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // Searches the table backwards: U+20AC is found at index 0 and gives byte 0x80. `c` is at
        // least 0x80 here, so the zeros marking gaps cannot match.
        char mapped = '?';
        for (std::size_t i = 0; i < std::size(kHighControls); ++i)
            if (kHighControls[i] == c)
                mapped = static_cast<char>(0x80 + i);
        out += mapped;
    }
    return out;
}
