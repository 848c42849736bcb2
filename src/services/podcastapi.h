#pragma once

#include "models/episodeprogress.h"
#include "models/nowplayingitem.h"
#include "models/podcast.h"
#include "models/podcastcategory.h"
#include "models/podcastepisode.h"
#include "models/podcastpreview.h"
#include "services/apibase.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace mirelune {

// The podcast side of the backend under "/api/podcasts": the catalogue, subscriptions, feeds and OPML import,
// listening positions, the now-playing report and transcripts fetched on the program's behalf.
//
// The calls taking a `session` pass the access token; it reaches the URI only on a client built without a
// token of its own (ApiBase::uri). A status outside 200..299 throws HttpStatusError "HTTP <code>", a reply of
// the wrong shape DecodingError.
class PodcastApi final : public ApiBase {
public:
    static constexpr std::chrono::milliseconds kTimeout{std::chrono::seconds(12)};
    // An OPML import fetches every feed it names before the backend answers.
    static constexpr std::chrono::milliseconds kImportTimeout{std::chrono::seconds(180)};

    PodcastApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token,
               std::optional<std::chrono::milliseconds> timeout = kTimeout);

    // "q" only for a search text that is given and not empty.
    QCoro::Task<QList<Podcast>> shows(int limit, int offset, std::optional<QString> search = std::nullopt) const;
    QCoro::Task<QList<PodcastEpisode>> episodes(QString showId, int limit, int offset = 0) const;

    QCoro::Task<QList<Podcast>> subscriptions(std::optional<QString> session) const;
    QCoro::Task<> subscribe(QString showId, std::optional<QString> session) const;
    QCoro::Task<> unsubscribe(QString showId, std::optional<QString> session) const;

    // "cat" only for a category that is given and not empty.
    QCoro::Task<QList<Podcast>> trending(std::optional<QString> category) const;
    // The empty text makes no request and finds nothing.
    QCoro::Task<QList<Podcast>> discover(QString text) const;
    QCoro::Task<QList<PodcastCategory>> categories() const;
    QCoro::Task<PodcastPreview> preview(QString feedUrl) const;

    // Puts the show into the catalogue and subscribes the user. `source` is "user" for a typed URL, "index" for
    // a show from the discovery or trending lists.
    QCoro::Task<Podcast> addFeed(QString feedUrl, std::optional<QString> session, QString source) const;
    // The backend's reply as it is ("added", "failed").
    QCoro::Task<QJsonObject> importOpml(QString opml, std::optional<QString> session) const;

    // The reply as it is; readers take "position_seconds" and "completed".
    QCoro::Task<QJsonObject> getPosition(QString episodeId, std::optional<QString> session) const;
    // Whole seconds; `at` is the moment of the report, sent in UTC.
    QCoro::Task<> putPosition(QString episodeId, QDateTime at, bool completed, std::optional<qint64> durationSeconds,
                              qint64 positionSeconds, std::optional<QString> session) const;
    // The user's stored positions for episodes of one show.
    QCoro::Task<QList<EpisodeProgress>> progress(QString showId, std::optional<QString> session) const;

    // The last report of any of the user's devices, as it is; any key may be missing.
    QCoro::Task<QJsonObject> getNowPlaying(std::optional<QString> session) const;
    // Sent with this system's display name as the device name.
    QCoro::Task<> putNowPlaying(QString deviceId, bool isPlaying, NowPlayingItem item, qint64 positionSeconds,
                                std::optional<QString> session) const;

    // The transcript document as the backend fetched it, unparsed.
    QCoro::Task<QString> transcriptText(QString url) const;

private:
    QCoro::Task<HttpResponse> _get(QString path, QueryMap query, std::optional<QString> session) const;
    QCoro::Task<HttpResponse> _send(QByteArray method, QString path, std::optional<QByteArray> body,
                                    std::optional<QString> session,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
};

} // namespace mirelune
