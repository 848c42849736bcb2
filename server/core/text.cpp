/*
 * Byte-wise text helpers that do not depend on the locale. The case functions return changed
 * copies of the same length, and the two checks judge a text without altering it.
 */
#include "server/core/text.h"

#include <algorithm>

namespace {
constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(kWhiteSpace);
    // Empty or nothing but white space; the subtraction below needs a first character to exist.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1));
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

// Handles two-byte characters led by 0xC3 besides ASCII: "É" (C3 89) becomes "é" (C3 A9). Other
// characters are copied as they are, so Greek or Cyrillic capitals stay capitals.
std::string foldCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < text.size()) {
            // Latin-1 capitals (U+00C0 to U+00DE, except the multiplication sign) sit 0x20 below their small forms.
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                next = static_cast<unsigned char>(next + 0x20);
            out += static_cast<char>(c);
            out += static_cast<char>(next);
            // The second byte is already written; step over it so that the loop does not treat it
            // as a character of its own.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool hasControlCharacters(std::string_view text)
{
    // The parameter is unsigned because UTF-8 bytes from 0x80 up would be negative as a signed
    // char and pass for control characters.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool validId(std::string_view id)
{
    // The dot rules refuse exactly "." and ".."; "..." or ".a" pass. A slash fails the character
    // test below.
    return !id.empty() && id.size() <= 64 && id != "." && id != ".." &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
           });
}
