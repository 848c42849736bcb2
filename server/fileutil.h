#pragma once

#include <optional>
#include <string>

// The whole content of a regular file, byte for byte; nothing when it is missing, not a regular file, or cannot be
// read to its end. Never throws.
std::optional<std::string> readFile(const std::string &path);
