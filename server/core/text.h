#pragma once

#include <string>
#include <string_view>

// Texts as the server compares and checks them.

// Without leading and trailing ASCII white space (blank, tab, line breaks, form feed, vertical tab).
std::string trimmed(std::string_view text);
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
// Lower-cases ASCII and the common Latin letters of UTF-8 text, for case-insensitive matching.
std::string foldCase(std::string_view text);
// True for a C0 control character or DEL anywhere in `text`.
bool hasControlCharacters(std::string_view text);
// The ids clients choose (recordings, personal stations) and the ones the server makes (shows, episodes):
// 1 to 64 letters, digits, "-", "_" or ".", but not "." or "..", so that an id is never a path step.
bool validId(std::string_view id);
