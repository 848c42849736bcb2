#pragma once

#include <string>
#include <string_view>

// The text forms bytes and texts take on the wire: base64url, hexadecimal, percent-encoding and HTML escapes.

std::string base64Url(std::string_view data);
std::string toHex(std::string_view data);
// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);
// The bytes of an even-length hexadecimal text; empty when it is malformed.
std::string fromHex(std::string_view hex);

// Every byte but the unreserved ones (letters, digits, "-", "_", ".", "~") as %XX.
std::string urlEncode(std::string_view text);
// A form value or query part: "+" is a blank and well-formed %XX sequences are their bytes; anything else stays.
std::string percentDecode(std::string_view text);

// Text for an HTML (or XML) page or attribute: & < > " and ' as entities.
std::string htmlEscape(std::string_view text);
