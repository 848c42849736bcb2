#pragma once

#include <cstdint>
#include <string>

// "2024-05-01T12:00:00Z": seconds since the epoch as an ISO 8601 UTC time.
std::string isoTime(std::int64_t secondsSinceEpoch);
