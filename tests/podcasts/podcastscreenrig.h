/*
 * The helpers build shows and episodes, and serve() registers handlers on a ScriptedHttpPeer that
 * answer from one shared Backend. Each handler holds the shared pointer and reads the Backend when
 * a request arrives, so a test can change an answer between two requests. Subscribing or adding a
 * feed also writes to the Backend, which makes the new show appear in the next subscriptions
 * reply. The last helpers read back what was sent and which snack bar message is showing. Episode
 * and progress routes are the exception to late changes: their show ids are fixed when serve()
 * runs.
 */
#pragma once

// The application window on a scripted podcast backend: a catalogue, trending shows by category, the discovery
// index, feed previews, episodes with stored positions and the user's subscriptions, each answer changeable by the
// test. Requests are recorded by the peer.

#include "app/shellfixture.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusnackbar.h"
#include "models/episodeprogress.h"
#include "models/podcast.h"
#include "models/podcastepisode.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace podcasttest {

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

inline Podcast show(const QString &id, const QString &title, const QString &author = {}, qint64 episodes = 0)
{
    Podcast p;
    p.showId = id;
    p.feedUrl = u"https://feeds.example/"_s + (id.isEmpty() ? title.toLower().replace(u' ', u'-') : id) + u".xml"_s;
    p.title = title;
    p.author = author;
    p.episodeCount = episodes;
    return p;
}

// Every episode carries the show id "s", whichever key it is stored under in Backend::episodes.
// Without `seconds` the duration stays unset, and without `published` the date keeps its default.
inline PodcastEpisode episode(const QString &id, const QString &title, std::optional<qint64> seconds = {},
                              const QString &published = {})
{
    PodcastEpisode e;
    e.episodeId = id;
    e.showId = u"s"_s;
    e.title = title;
    e.audioUrl = u"http://127.0.0.1:9/"_s + id + u".mp3"_s;
    e.durationSeconds = seconds;
    if (!published.isEmpty())
        e.publishedAt = QDateTime::fromString(published, Qt::ISODate);
    return e;
}

// Joins the models' own JSON texts, so the replies use the same keys the models write; an empty
// list gives "[]".
template <class T> QByteArray jsonList(const QList<T> &items)
{
    QByteArrayList parts;
    for (const T &item : items)
        parts << item.toJson().toJsonText();
    return '[' + parts.join(',') + ']';
}

// Has to be filled with the keys of `episodes` before serve() is called; the other members may be
// set at any time.
struct Backend {
    QList<Podcast> catalogue;
    QList<Podcast> trending;
    // By category name; the trending list stands for every category not listed.
    QHash<QString, QList<Podcast>> trendingByCategory;
    // The categories route numbers these from 1 by position, so reordering them changes their ids.
    QStringList categories;
    bool categoriesFail = false;
    QList<Podcast> discovered;
    QList<Podcast> subscriptions;
    QHash<QString, QList<PodcastEpisode>> episodes;
    // One list for all shows: the progress route of every show returns it unfiltered.
    QList<EpisodeProgress> progress;
    // Answers of POST /api/podcasts/feeds: the show added (and subscribed), or an error status.
    int addFeedStatus = 201;
    // Holds back the reply for a success and for an error alike.
    std::chrono::milliseconds addFeedDelay{0};
    std::optional<Podcast> addedShow;
    QByteArray opmlReply = R"({"added":2,"failed":0})";
};

// Serves `backend` from `peer`; the backend may change between requests.
inline void serve(ScriptedHttpPeer &peer, std::shared_ptr<Backend> b)
{
    // The search filter runs before the offset, and no limit is applied. With three matches,
    // offset 2 returns the last one and offset 3 returns "[]", which is how paging comes to its
    // end.
    peer.route("GET", u"/api/podcasts/shows"_s, [b](const RecordedRequest &r) {
        const QString q = r.queryValue(u"q"_s).value_or(QString());
        const int offset = r.queryValue(u"offset"_s).value_or(u"0"_s).toInt();
        QList<Podcast> found;
        for (const Podcast &p : b->catalogue)
            if (q.isEmpty() || p.title.contains(q, Qt::CaseInsensitive))
                found << p;
        return ScriptedReply::json(200, jsonList(found.mid(offset)));
    });
    peer.route("GET", u"/api/podcasts/categories"_s, [b](const RecordedRequest &) {
        if (b->categoriesFail)
            return ScriptedReply::json(500, R"({"error":"down"})");
        QJsonArray list;
        for (qsizetype i = 0; i < b->categories.size(); ++i)
            list.append(QJsonObject{{u"id"_s, int(i + 1)}, {u"name"_s, b->categories.at(i)}});
        return ScriptedReply::json(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
    });
    peer.route("GET", u"/api/podcasts/trending"_s, [b](const RecordedRequest &r) {
        const QString cat = r.queryValue(u"cat"_s).value_or(QString());
        // A category listed with an empty list answers "[]"; only a category that is not listed
        // falls back to the trending list.
        return ScriptedReply::json(200, jsonList(b->trendingByCategory.value(cat, b->trending)));
    });
    peer.route("GET", u"/api/podcasts/discover"_s,
               [b](const RecordedRequest &) { return ScriptedReply::json(200, jsonList(b->discovered)); });
    peer.route("GET", u"/api/podcasts/subscriptions"_s,
               [b](const RecordedRequest &) { return ScriptedReply::json(200, jsonList(b->subscriptions)); });
    peer.route("POST", u"/api/podcasts/subscriptions"_s, [b](const RecordedRequest &r) {
        const QString id = QJsonDocument::fromJson(r.body).object().value(u"show_id").toString();
        for (const Podcast &p : b->catalogue + b->trending + b->discovered)
            if (p.showId == id) {
                b->subscriptions << p;
                // The same show may stand in several of the joined lists, and stopping at the
                // first match subscribes it once. An unknown id adds nothing but is still answered
                // with 201.
                break;
            }
        return ScriptedReply::json(201, "{}");
    });
    peer.route("POST", u"/api/podcasts/feeds"_s, [b](const RecordedRequest &r) {
        if (b->addFeedStatus >= 300)
            return ScriptedReply::json(b->addFeedStatus, R"({"error":"no"})").withDelay(b->addFeedDelay);
        Podcast added = b->addedShow.value_or(show(u"added"_s, u"Added Show"_s));
        // The address the client sent replaces the one of the prepared show, so the subscription
        // carries the feed that was asked for.
        added.feedUrl = QJsonDocument::fromJson(r.body).object().value(u"feed_url").toString();
        b->subscriptions << added;
        return ScriptedReply::json(201, added.toJson().toJsonText()).withDelay(b->addFeedDelay);
    });
    peer.route("POST", u"/api/podcasts/import-opml"_s,
               [b](const RecordedRequest &) { return ScriptedReply::json(200, b->opmlReply); });
    peer.route("GET", u"/api/podcasts/preview"_s, [b](const RecordedRequest &r) {
        const QString feed = r.queryValue(u"feed_url"_s).value_or(QString());
        // The first show with this feed address wins, trending before discovered before catalogue.
        // Its episodes are looked up by show id, and a show without any gets an empty list.
        for (const Podcast &p : b->trending + b->discovered + b->catalogue)
            if (p.feedUrl == feed) {
                QJsonArray eps;
                for (const PodcastEpisode &e : b->episodes.value(p.showId))
                    eps.append(QJsonDocument::fromJson(e.toJson().toJsonText()).object());
                const QJsonObject body{{u"show"_s, QJsonDocument::fromJson(p.toJson().toJsonText()).object()},
                                       {u"episodes"_s, eps}};
                return ScriptedReply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
            }
        return ScriptedReply::json(502, R"({"error":"unreachable"})");
    });
    // Episodes and positions of any show: /api/podcasts/shows/<id>/episodes and .../progress.
    peer.setFallback(ScriptedReply::json(404, R"({"error":"none"})"));
    // The keys are read once, here. A show given episodes only after serve() has no route and gets
    // the 404 above, while episodes changed under a known id are picked up.
    for (const QString &id : b->episodes.keys()) {
        peer.route("GET", u"/api/podcasts/shows/"_s + id + u"/episodes"_s, [b, id](const RecordedRequest &r) {
            const int offset = r.queryValue(u"offset"_s).value_or(u"0"_s).toInt();
            return ScriptedReply::json(200, jsonList(b->episodes.value(id).mid(offset)));
        });
        peer.route("GET", u"/api/podcasts/shows/"_s + id + u"/progress"_s,
                   [b](const RecordedRequest &) { return ScriptedReply::json(200, jsonList(b->progress)); });
    }
}

// Counts requests of any method whose path matches exactly; the query is not part of the path.
inline int requestsTo(const ScriptedHttpPeer &peer, const QString &path)
{
    int n = 0;
    for (const RecordedRequest &r : peer.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// The JSON body of the last request to `path`.
inline QJsonObject lastBodyTo(const ScriptedHttpPeer &peer, const QString &path)
{
    // The index is signed so that the loop can run below zero and end, also when nothing was
    // requested. A body that is no JSON object gives the same empty result as no request at all.
    for (qsizetype i = peer.requests().size() - 1; i >= 0; --i)
        if (peer.requests().at(i).path == path)
            return QJsonDocument::fromJson(peer.requests().at(i).body).object();
    return {};
}

inline QString snackText(const OrvaneApp &app)
{
    return app.messenger()->currentSnackBar() ? app.messenger()->currentSnackBar()->message() : QString();
}

} // namespace podcasttest
