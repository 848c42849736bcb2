#pragma once

#include "server/http/requestchecks.h"

#include <httplib.h>

#include <cstddef>
#include <string>

class PodcastStore;

// What the podcast routes accept.
constexpr PageRule kPodcastPaging{1, 200, 50, 1000000};
constexpr std::size_t kMaxPodcastQueryBytes = 200;

// True for a show (an episode) the catalogue has; false, with the 404 answered, otherwise.
bool knownShow(const PodcastStore &store, const std::string &showId, httplib::Response &res);
bool knownEpisode(const PodcastStore &store, const std::string &episodeId, httplib::Response &res);
