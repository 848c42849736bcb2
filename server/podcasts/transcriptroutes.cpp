// "/api/podcasts/transcript?url": a transcript's body as fetched, its content type kept.
#include "server/podcasts/podcastsfeature.h"

#include "server/core/files.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/http/requestchecks.h"
#include "server/net/fetchrefusal.h"
#include "server/net/outboundfetcher.h"
#include "server/podcasts/feedfetch.h"

namespace {
// Hands a client the transcript behind a URL, so that it need not reach the host itself. An
// address under this server's own media path is turned into a file name and read through m_media;
// other http and https addresses go through m_fetcher with a limit on size and time. Both ways end
// with the body and a content type in the response, or with an error status that tells the client
// what failed.
constexpr std::size_t kMaxTranscriptBytes = 2 * 1024 * 1024;
constexpr auto kTranscriptTime = std::chrono::seconds(10);
} // namespace

void PodcastsFeature::registerTranscriptRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;

    routes.server.Get("/api/podcasts/transcript",
                      [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
                          if (!access.admits(req, res))
                              return;
                          std::string url;
                          if (!queryText(req, res, "url", kMaxPodcastUrlBytes, url))
                              return;
                          if (!isHttpUrl(url)) {
                              sendError(res, 400, "\"url\" must be an http or https URL");
                              return;
                          }
                          // The sample shows' transcripts are this server's own files: read, not fetched (a server may
                          // not fetch itself unless told to).
                          const std::string own = origin.of(req) + "/podcasts/media/";
                          // The prefix ends in a slash, so what remains is just the name:
                          // "/podcasts/media/a.vtt" after the origin gives "a.vtt". A URL shorter
                          // than the prefix simply compares unequal.
                          if (url.compare(0, own.size(), own) == 0) {
                              bool unknown = false;
                              std::string error;
                              const std::string name = url.substr(own.size());
                              const auto path = m_media.file(name, unknown, error);
                              // A file that could not be provided and one that could not be read
                              // both leave `data` empty; `unknown` then decides between 404 and
                              // 503.
                              const auto data = path ? readFile(*path) : std::nullopt;
                              if (!data) {
                                  sendError(res, unknown ? 404 : 503, "no such transcript");
                                  return;
                              }
                              res.set_content(*data, PodcastMedia::contentType(name));
                              return;
                          }
                          FetchRequest request;
                          // The deadline is a point in time, not a length, so it is worked out
                          // just before the fetch. The steady clock keeps it unaffected by changes
                          // to the system time.
                          request.deadline = std::chrono::steady_clock::now() + kTranscriptTime;
                          request.maxBytes = kMaxTranscriptBytes;
                          const FetchResult fetched = m_fetcher.fetch(url, request);
                          if (!fetched.ok()) {
                              sendError(res, fetchFailureStatus(fetched.failure, RefusalStatuses{502, 502}),
                                        "could not fetch the transcript: " + fetched.error);
                              return;
                          }
                          std::string type = fetched.header("Content-Type");
                          // Without a type from the remote host the body is sent as plain UTF-8
                          // text, so the client still gets a usable header.
                          if (type.empty())
                              type = "text/plain; charset=utf-8";
                          res.status = 200;
                          res.set_content(fetched.body, type);
                      });
}
