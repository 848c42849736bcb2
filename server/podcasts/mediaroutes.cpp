// The sample shows' feeds ("/podcasts/feeds/<name>.xml") and media ("/podcasts/media/<name>"), made on first use.
#include "server/podcasts/podcastsfeature.h"

#include "server/core/files.h"
#include "server/http/httpserver.h"
#include "server/http/mediareply.h"
#include "server/http/origin.h"
#include "server/http/reply.h"

namespace {

// A spoken episode's length is known once its audio exists (the end of its last cue): the listing then shows it.
void noteSpokenDuration(const PodcastStore &store, PodcastMedia &media, const std::string &name)
{
    const auto dot = name.rfind('.');
    // Only the audio of a spoken episode is of interest: transcripts are skipped by their
    // extension, and the shared tone has no cues to measure.
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".mp3") != 0 || name == "tone.mp3")
        return;
    const std::string episodeId = name.substr(0, dot);
    bool unknown = false;
    std::string error;
    // The JSON transcript is made in the same run as the audio and stored before it, so this
    // normally finds a finished file and does not start another generation.
    const auto path = media.file(episodeId + ".json", unknown, error);
    const auto text = path ? readFile(*path) : std::nullopt;
    if (!text)
        return;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends the function at the next test.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("segments") || !json["segments"].is_array() || json["segments"].empty())
        return;
    const auto &last = json["segments"].back();
    if (!last.contains("endTime") || !last["endTime"].is_number())
        return;
    // Adding 0.5 before the cut rounds to the nearest second: 12.4 becomes 12 and 12.6 becomes 13.
    store.noteDuration(episodeId, static_cast<std::int64_t>(last["endTime"].get<double>() + 0.5));
}

} // namespace

void PodcastsFeature::registerMediaRoutes(RouteContext &routes)
{
    const ServerOrigin &origin = routes.origin;

    // The capture may contain dots but no slash. The path is put together again in the form
    // seedSamples stored as feed_url, and a path that belongs to no sample show gets the 404.
    routes.server.Get(R"(/podcasts/feeds/([A-Za-z0-9_.-]+)\.xml)",
                      [this, &origin](const httplib::Request &req, httplib::Response &res) {
                          const std::string path = "/podcasts/feeds/" + std::string(req.matches[1]) + ".xml";
                          const auto showId = m_store.sampleShowFor(path);
                          const auto xml = showId ? m_store.sampleFeedXml(*showId, origin.of(req)) : std::nullopt;
                          if (!xml) {
                              sendError(res, 404, "no such feed");
                              return;
                          }
                          res.set_content(*xml, "application/rss+xml; charset=utf-8");
                      });

    // The name has exactly one dot, so splitting it into episode id and extension is unambiguous,
    // and it cannot contain a slash.
    routes.server.Get(R"(/podcasts/media/([A-Za-z0-9_-]+\.[a-z0-9]+))",
                      [this](const httplib::Request &req, httplib::Response &res) {
                          const std::string name = req.matches[1];
                          bool unknown = false;
                          std::string error;
                          const auto path = m_media.file(name, unknown, error);
                          if (!path) {
                              // 404 means the name will never exist; 503 means a known file could
                              // not be made this time and a later request may succeed.
                              sendError(res, unknown ? 404 : 503, error);
                              return;
                          }
                          // Runs on every request for audio, not just the first, and only after
                          // file() has returned: it calls file() itself, and the mutex in there
                          // cannot be taken twice by one thread.
                          noteSpokenDuration(m_store, m_media, name);
                          auto data = readFile(*path);
                          if (!data) {
                              sendError(res, 503, "the media file cannot be read");
                              return;
                          }
                          res.set_header("Cache-Control", "max-age=86400");
                          sendBytes(res, std::move(*data), PodcastMedia::contentType(name));
                      });
}
