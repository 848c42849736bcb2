#pragma once

#include <cstdint>
#include <string>
#include <utility>

// The "Artist – Song" title of a programme at `elapsedSeconds` since the server started.
std::pair<std::string, std::string> programmeTitle(const std::string &programme, double elapsedSeconds,
                                                   double intervalSeconds);

// Seconds until the random drop of the `connection`-th connection (counted from 0) asking for `seed`: uniform in
// [shortest, longest], the same for the same arguments on every run and every machine.
double randomDropSeconds(std::uint64_t seed, std::uint64_t connection, double shortest, double longest);
