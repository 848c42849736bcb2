#pragma once

#include <string>

// Station titles arrive as bytes in whatever character set the station's software used: UTF-8 today, Latin-1 or
// its Windows superset (Windows-1252) on older servers.

bool isValidUtf8(const std::string &bytes);

// Appends the UTF-8 form of the code point `c` (which must be a valid one).
void appendUtf8(std::string &out, char32_t c);

// `bytes` as UTF-8: unchanged when they already are valid UTF-8, otherwise read as Windows-1252 (which includes
// Latin-1's printable characters).
std::string utf8FromStationText(const std::string &bytes);

// `utf8` in Windows-1252; characters it lacks become '?'.
std::string windows1252FromUtf8(const std::string &utf8);
