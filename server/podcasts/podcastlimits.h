#pragma once

#include "server/http/requestchecks.h"

#include <cstddef>

// Sizes the podcast routes accept.
constexpr PageRule kPodcastPaging{1, 200, 50, 1000000};
constexpr std::size_t kMaxPodcastQueryBytes = 200;
