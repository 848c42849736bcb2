#pragma once

#include <string_view>

// One diagnostic line on standard error. Callers never pass tokens, codes, verifiers or passwords.
void logLine(std::string_view line);
