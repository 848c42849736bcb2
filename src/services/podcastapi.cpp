/*
 * Turns a podcast call into at most one HTTP request and the reply into models, a raw JSON object
 * or plain text. Reads go through _get and writes through _send; both build the address with uri()
 * and hand back the response without looking at its status. The public methods then either give
 * the response to decodeList or call check() before they use the body. Nothing is remembered
 * between calls, so they need no particular order. Arguments are taken by value because they have
 * to live in the coroutine until the reply is there.
 */
#include "services/podcastapi.h"

#include "services/deviceidentityservice.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// An id from a reply names exactly one path segment: "/", "?" or "#" in it must not reach another endpoint.
QString segment(const QString &id)
{
    // An id "a/b?c" becomes "a%2Fb%3Fc". The encoded form is plain ASCII, so reading it as Latin-1
    // loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Kept out of coroutine bodies: GCC 12 miscompiles initializer lists there.
QueryMap page(int limit, int offset)
{
    // page(20, 40) gives limit=20 and offset=40. The numbers are not checked: zero or a negative
    // value goes out as given.
    return {{u"limit"_s, QString::number(limit)}, {u"offset"_s, QString::number(offset)}};
}

QueryMap single(const QString &name, const QString &value)
{
    return {{name, value}};
}

// Takes the query by value so that callers can move theirs in and assign the result back. The pair
// is added at the end and does not replace one of the same name, so callers add a name just once.
QueryMap with(QueryMap query, const QString &name, const QString &value)
{
    query.append(std::make_pair(name, value));
    return query;
}

} // namespace

// ApiBase takes the timeout before the token, the reverse of the order here.
PodcastApi::PodcastApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token,
                       std::optional<std::chrono::milliseconds> timeout)
    : ApiBase(std::move(baseUrl), std::move(client), timeout, std::move(token))
{}

// `target` and the arguments stay in this coroutine's frame while the request runs, so the
// caller's own strings may be gone by then. The status is left to the caller, who must pass the
// response to check() or decodeList().
QCoro::Task<HttpResponse> PodcastApi::_get(QString path, QueryMap query, std::optional<QString> session) const
{
    const QUrl target = uri(path, query, session);
    QCoro::Task<HttpResponse> getting = get(target);
    HttpResponse response = co_await std::move(getting);
    co_return response;
}

// Carries the writes: POST, PUT and DELETE. `timeout` is for a single call that needs its own
// limit; only importOpml gives one.
QCoro::Task<HttpResponse> PodcastApi::_send(QByteArray method, QString path, std::optional<QByteArray> body,
                                            std::optional<QString> session,
                                            std::optional<std::chrono::milliseconds> timeout) const
{
    const QUrl target = uri(path, QueryMap(), session);
    // Callers hand over JSON as UTF-8 bytes, while send() takes text. A missing body stays missing
    // instead of turning into an empty one, which is what unsubscribe relies on.
    const std::optional<QString> text = body ? std::optional<QString>(QString::fromUtf8(*body)) : std::nullopt;
    QCoro::Task<HttpResponse> sending = send(method, target, text, timeout);
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

QCoro::Task<QList<Podcast>> PodcastApi::shows(int limit, int offset, std::optional<QString> search) const
{
    // shows(20, 40, "jazz") asks for limit=20, offset=40 and q=jazz; with "" as the search the
    // query ends after the offset.
    QueryMap query = page(limit, offset);
    if (search && !search->isEmpty())
        query = with(std::move(query), u"q"_s, *search);
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/shows"_s, std::move(query), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    // decodeList gets the whole response, not just its body, so no check() stands before it here
    // or in the other list calls.
    co_return decodeList(response, &Podcast::fromJson);
}

QCoro::Task<QList<PodcastEpisode>> PodcastApi::episodes(QString showId, int limit, int offset) const
{
    // The id is encoded before it is joined to the path; the slashes around it are the only ones
    // that separate segments.
    QCoro::Task<HttpResponse> getting =
        _get(u"/api/podcasts/shows/"_s + segment(showId) + u"/episodes"_s, page(limit, offset), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &PodcastEpisode::fromJson);
}

QCoro::Task<QList<Podcast>> PodcastApi::subscriptions(std::optional<QString> session) const
{
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/subscriptions"_s, QueryMap(), std::move(session));
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &Podcast::fromJson);
}

QCoro::Task<> PodcastApi::subscribe(QString showId, std::optional<QString> session) const
{
    // The id travels as a JSON value here, so it must not go through segment(): the backend would
    // get the percent signs as part of the id.
    OrderedJsonObject body;
    body.insert(u"show_id"_s, showId);
    QCoro::Task<HttpResponse> sending =
        _send("POST", u"/api/podcasts/subscriptions"_s, body.toJsonText(), std::move(session));
    const HttpResponse response = co_await std::move(sending);
    // The reply's body is not used; check() is what turns a refused request into an exception for
    // the awaiting caller.
    check(response);
}

QCoro::Task<> PodcastApi::unsubscribe(QString showId, std::optional<QString> session) const
{
    // Unlike in subscribe, the show is named in the path, so the id is encoded and no body is
    // sent.
    QCoro::Task<HttpResponse> sending =
        _send("DELETE", u"/api/podcasts/subscriptions/"_s + segment(showId), std::nullopt, std::move(session));
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

QCoro::Task<QList<Podcast>> PodcastApi::trending(std::optional<QString> category) const
{
    // The limit is fixed at 10 and there is no offset, so callers cannot page through this list.
    QueryMap query = single(u"limit"_s, u"10"_s);
    if (category && !category->isEmpty())
        query = with(std::move(query), u"cat"_s, *category);
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/trending"_s, std::move(query), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &Podcast::fromJson);
}

QCoro::Task<QList<Podcast>> PodcastApi::discover(QString text) const
{
    // Ends the task before a request is built, so the caller gets an empty list without waiting
    // for the network.
    if (text.isEmpty())
        co_return QList<Podcast>();
    // The text goes in raw, as a query value; segment() is for path parts only. At most 25 results
    // are asked for, with no way to page further.
    QueryMap query = with(single(u"q"_s, text), u"limit"_s, u"25"_s);
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/discover"_s, std::move(query), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &Podcast::fromJson);
}

QCoro::Task<QList<PodcastCategory>> PodcastApi::categories() const
{
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/categories"_s, QueryMap(), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &PodcastCategory::fromJson);
}

QCoro::Task<PodcastPreview> PodcastApi::preview(QString feedUrl) const
{
    // The feed's address is only a parameter: the request itself goes to the backend, not to the
    // feed.
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/preview"_s, single(u"feed_url"_s, feedUrl), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    // Must come before the parsing: the body of a failed reply need not be the expected JSON, and
    // the caller would see a decoding error instead of the status.
    check(response);
    co_return PodcastPreview::fromJson(json::parseObject(response.body));
}

QCoro::Task<Podcast> PodcastApi::addFeed(QString feedUrl, std::optional<QString> session, QString source) const
{
    // `source` is passed on unchecked, so callers must keep to the values named in the header.
    OrderedJsonObject body;
    body.insert(u"feed_url"_s, feedUrl);
    body.insert(u"source"_s, source);
    QCoro::Task<HttpResponse> sending = _send("POST", u"/api/podcasts/feeds"_s, body.toJsonText(), std::move(session));
    const HttpResponse response = co_await std::move(sending);
    check(response);
    co_return Podcast::fromJson(json::parseObject(response.body));
}

QCoro::Task<QJsonObject> PodcastApi::importOpml(QString opml, std::optional<QString> session) const
{
    // The whole OPML document goes out as one JSON string, so its quotes and line breaks are
    // escaped by the JSON writer.
    OrderedJsonObject body;
    body.insert(u"opml"_s, opml);
    // The 180 seconds of kImportTimeout replace the 12-second default for this call alone.
    QCoro::Task<HttpResponse> sending =
        _send("POST", u"/api/podcasts/import-opml"_s, body.toJsonText(), std::move(session), kImportTimeout);
    const HttpResponse response = co_await std::move(sending);
    check(response);
    co_return json::parseObject(response.body);
}

QCoro::Task<QJsonObject> PodcastApi::getPosition(QString episodeId, std::optional<QString> session) const
{
    // Returns the object without looking into it, so a reader has to allow for keys that are not
    // there.
    QCoro::Task<HttpResponse> getting =
        _get(u"/api/podcasts/episodes/"_s + segment(episodeId) + u"/position"_s, QueryMap(), std::move(session));
    const HttpResponse response = co_await std::move(getting);
    check(response);
    co_return json::parseObject(response.body);
}

// The duration stands before the position, and a plain number converts to the optional by itself:
// the compiler does not notice when a caller swaps the two.
QCoro::Task<> PodcastApi::putPosition(QString episodeId, QDateTime at, bool completed,
                                      std::optional<qint64> durationSeconds, qint64 positionSeconds,
                                      std::optional<QString> session) const
{
    OrderedJsonObject body;
    body.insert(u"position_seconds"_s, positionSeconds);
    // An unknown duration leaves the key out instead of sending null or 0, which could be read as
    // a real length.
    if (durationSeconds)
        body.insert(u"duration_seconds"_s, *durationSeconds);
    body.insert(u"completed"_s, completed);
    // The time comes from the caller, not from the moment of sending, so a report that goes out
    // late still carries the time it was made for.
    body.insert(u"client_updated_at"_s, json::timeText(at));
    QCoro::Task<HttpResponse> sending = _send("PUT", u"/api/podcasts/episodes/"_s + segment(episodeId) + u"/position"_s,
                                              body.toJsonText(), std::move(session));
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

QCoro::Task<QList<EpisodeProgress>> PodcastApi::progress(QString showId, std::optional<QString> session) const
{
    // Neither a limit nor an offset is sent; the reply is decoded as one list.
    QCoro::Task<HttpResponse> getting =
        _get(u"/api/podcasts/shows/"_s + segment(showId) + u"/progress"_s, QueryMap(), std::move(session));
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &EpisodeProgress::fromJson);
}

QCoro::Task<QJsonObject> PodcastApi::getNowPlaying(std::optional<QString> session) const
{
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/now-playing"_s, QueryMap(), std::move(session));
    const HttpResponse response = co_await std::move(getting);
    check(response);
    co_return json::parseObject(response.body);
}

QCoro::Task<> PodcastApi::putNowPlaying(QString deviceId, bool isPlaying, NowPlayingItem item, qint64 positionSeconds,
                                        std::optional<QString> session) const
{
    // The body is complete before the request starts, so the report is a snapshot: later changes
    // in the player do not reach it.
    OrderedJsonObject body;
    body.insert(u"item"_s, item.toJson());
    body.insert(u"position_seconds"_s, positionSeconds);
    body.insert(u"is_playing"_s, isPlaying);
    body.insert(u"device_id"_s, deviceId);
    // The name is looked up at each report, while `deviceId` comes from the caller; the two are
    // not checked against each other.
    body.insert(u"device_name"_s, DeviceIdentityService::operatingSystemName());
    QCoro::Task<HttpResponse> sending =
        _send("PUT", u"/api/podcasts/now-playing"_s, body.toJsonText(), std::move(session));
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

QCoro::Task<QString> PodcastApi::transcriptText(QString url) const
{
    // `url` is a value for the backend, which does the fetching; this client does not contact the
    // transcript's host.
    QCoro::Task<HttpResponse> getting = _get(u"/api/podcasts/transcript"_s, single(u"url"_s, url), std::nullopt);
    const HttpResponse response = co_await std::move(getting);
    check(response);
    // Returned as text and not through the JSON parser, since the document need not be JSON.
    co_return response.text();
}

} // namespace mirelune
