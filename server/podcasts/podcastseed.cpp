// The sample podcast catalogue: a long tail of generated shows, and three spoken shows whose episodes are read by
// espeak-ng, served as RSS at "/podcasts/feeds/<name>.xml".
#include "server/podcasts/podcaststore.h"

#include "server/core/clock.h"
#include "server/core/database.h"
#include "server/core/encoding.h"
#include "server/core/isotime.h"
#include "server/core/random.h"
#include "server/core/text.h"

#include <cmath>

namespace {

// Keeps the podcasts' draws apart from those of other seeded data.
constexpr std::uint64_t kRandomStream = 0x7F4A7C159E3779B9ULL;

// Fills the podcast_categories table and is also what the generated shows draw from. The spoken
// shows below use names from this list too. A name must not contain ", ", which separates the
// categories of a show.
const char *const kCategories[] = {"News",
                                   "Comedy",
                                   "Society & Culture",
                                   "Technology",
                                   "History",
                                   "True Crime",
                                   "Science",
                                   "Business",
                                   "Sports",
                                   "Arts",
                                   "Education",
                                   "Music",
                                   "Health & Fitness",
                                   "Fiction",
                                   "Kids & Family",
                                   "Religion & Spirituality"};

// This array and the next have 24 entries each, which the 24 * 24 in seedSamples repeats as a
// plain number; change them together.
const char *const kTitleFirst[] = {"The Daily", "Late Night", "Deep",     "Curious",  "Weekend", "Quiet",
                                   "Northern",  "Open",       "Slow",     "Brave",    "Small",   "Hidden",
                                   "Everyday",  "Wandering",  "Backyard", "Midnight", "Plain",   "Honest",
                                   "Second",    "Little",     "Big",      "Morning",  "Lost",    "Common"};
const char *const kTitleSecond[] = {"Signals",  "Questions",  "Stories", "Notes",     "Hours",     "Voices",
                                    "Tangents", "Field Trip", "Archive", "Workshop",  "Kitchen",   "Frequencies",
                                    "Dispatch", "Circle",     "Almanac", "Detours",   "Lab",       "Conversations",
                                    "Journal",  "Roundtable", "Machine", "Chronicle", "Companion", "Report"};
const char *const kFirstNames[] = {"Ada",   "Bruno", "Chloe", "Dmitri", "Elena", "Farid",  "Greta", "Hiro",
                                   "Ines",  "Jonas", "Kemi",  "Lars",   "Maya",  "Nils",   "Olga",  "Pavel",
                                   "Quinn", "Rosa",  "Sami",  "Tove",   "Uma",   "Viktor", "Wen",   "Yara"};
const char *const kLastNames[] = {"Lindqvist", "Okafor",  "Moreau",   "Tanaka", "Silva",    "Novak", "Haddad", "Berg",
                                  "Costa",     "Fischer", "Kowalski", "Mendes", "Nakamura", "Ortiz", "Petrov", "Quist"};
// Drawn from separately for show descriptions, episode titles and episode descriptions, so these
// need not agree with each other.
const char *const kTopics[] = {"the history of lighthouses",
                               "urban gardening",
                               "the economics of coffee",
                               "small-town elections",
                               "deep-sea creatures",
                               "the first home computers",
                               "forgotten inventors",
                               "learning a language late",
                               "night trains of Europe",
                               "the science of sleep",
                               "local football clubs",
                               "radio drama",
                               "fermentation",
                               "bridges and the people who build them",
                               "the weather",
                               "unsolved archive mysteries"};

// The spoken sample shows: short scripts that espeak-ng reads, with chapters at natural breaks.
struct SpokenEpisode {
    const char *title;
    // Chapter names with their sentences, in speaking order. Each sentence becomes a WAV and a cue
    // of its own.
    std::vector<std::pair<const char *, std::vector<const char *>>> chapters;
};
struct SpokenShow {
    // Goes into the feed path and the episode guids, from which the ids are derived. Changing it
    // gives the show and its episodes new ids, and the rows already seeded no longer match the
    // scripts.
    const char *slug;
    const char *title;
    const char *author;
    const char *category;
    const char *description;
    // Newest first. The position is part of the guid, so an episode put in front would shift the
    // ids of all that follow, and stored episodes would get another script.
    std::vector<SpokenEpisode> episodes;
};

const std::vector<SpokenShow> &spokenShows()
{
    // Built on the first call and then shared; C++ guarantees that threads arriving together build
    // it only once. Callers get a reference to data that stays for the life of the program.
    static const std::vector<SpokenShow> shows = {
        {"lighthouse-hour",
         "The Lighthouse Hour",
         "Mirelune Sample Studio",
         "History",
         "Short spoken stories about lighthouses and the people who kept them.",
         {{"Keepers of the light",
           {{"Welcome", {"Welcome to the Lighthouse Hour.", "Today we climb the stairs of an old tower."}},
            {"The keeper",
             {"The keeper lit the lamp every evening at dusk.", "He wound the clockwork that turned the lens."}},
            {"Goodbye", {"Thank you for listening.", "Until next time, keep a light on."}}}},
          {"Fog signals",
           {{"Introduction", {"This episode is about fog.", "When the light could not be seen, a horn was heard."}},
            {"The horn", {"Each station had its own rhythm of blasts.", "Sailors learned them by heart."}}}}}},
        {"kitchen-science",
         "Kitchen Science Minute",
         "Mirelune Sample Studio",
         "Science",
         "One small experiment from the kitchen, explained in under a minute.",
         {{"Why bread rises",
           {{"The question", {"Why does bread rise?", "The answer is a living thing called yeast."}},
            {"The answer",
             {"Yeast eats sugar and breathes out gas.", "The gas is trapped in the dough, which grows."}}}},
          {"Boiling water",
           {{"Bubbles",
             {"Water boils when its bubbles can push back the air above it.",
              "On a mountain, that happens sooner, and pasta takes longer."}}}}}},
        {"plain-news",
         "Plain News Weekly",
         "Mirelune Sample Studio",
         "News",
         "A calm summary of an imaginary week, read slowly.",
         {{"Week one",
           {{"Headlines", {"Here are this week's headlines.", "A new bridge opened in the harbour town."}},
            {"Weather", {"The weather stays mild.", "Expect light rain on the weekend."}}}}}},
    };
    return shows;
}

// Both seeding and spokenScript derive the show id from this text, so they agree only as long as
// both go through here.
std::string spokenShowFeedPath(const SpokenShow &show)
{
    return std::string("/podcasts/feeds/") + show.slug + ".xml";
}

} // namespace

// Fills an empty catalogue in one transaction and returns the number of shows covered, or 0 if
// sample shows are there already. `shows` includes the spoken ones, which go in whatever its
// value; `episodes` is only a target for the generated shows, since each of them gets at least
// one.
int PodcastStore::seedSamples(std::uint64_t seed, int shows, int episodes) const
{
    {
        // Makes a second start harmless to existing data: one sample row is enough to leave
        // everything as it is, even if seed or sizes differ now. The block ends this statement
        // before the transaction begins.
        auto count = m_db.prepare("SELECT COUNT(*) FROM podcast_shows WHERE source = 'sample'");
        if (count.step() && count.int64(0) > 0)
            return 0;
    }
    // The generated shows depend on the sequence of draws, so a draw added or taken away in the
    // loops below changes everything that comes after it.
    SeededRandom random(seed, kRandomStream);
    const std::int64_t now = m_clock.nowSeconds();
    // Midnight UTC of the current day: 1000000 becomes 950400. Publication dates are counted back
    // from here in whole days.
    const std::int64_t today = now - now % 86400;
    Transaction tx(m_db);
    // The image and the source are literals, so the bind numbers run behind the column positions:
    // homepage is 6, popularity 12 and added_at 13. OR IGNORE keeps a row that is already there.
    auto insertShow = m_db.prepare(
        "INSERT OR IGNORE INTO podcast_shows (show_id, feed_url, title, author, description, image_url, homepage, "
        "categories, categories_fold, search_fold, episode_count, last_published_at, source, popularity, added_at) "
        "VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, 'sample', ?, ?)");
    // Here too the image is a literal without a number, so published_at is 8, transcripts 9 and
    // feed_order 10.
    auto insertEpisode = m_db.prepare(
        "INSERT OR IGNORE INTO podcast_episodes (episode_id, show_id, guid, title, description, audio_url, "
        "duration_seconds, image_url, published_at, transcripts, feed_order) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, "
        "?)");
    for (const char *category : kCategories)
        m_db.prepare("INSERT OR IGNORE INTO podcast_categories (name) VALUES (?)").bind(1, category).run();

    // The spoken shows come first: they are the ones that really play.
    for (const auto &spoken : spokenShows()) {
        const std::string feedPath = spokenShowFeedPath(spoken);
        // The path without a host serves as the feed URL, so the id does not depend on the address
        // under which the server is reached.
        const std::string showId = showIdForFeed(feedPath);
        const auto count = static_cast<std::int64_t>(spoken.episodes.size());
        insertShow.bind(1, showId).bind(2, feedPath).bind(3, spoken.title).bind(4, spoken.author);
        insertShow.bind(5, spoken.description).bind(6, "").bind(7, spoken.category);
        // The folded columns hold the text in one letter case for matching; search_fold joins
        // title, author and category. The last publication date equals that of episode 0 below,
        // and the fixed popularity of 1000000 lies far above the range the generated shows draw
        // from.
        insertShow.bind(8, categoriesFold(spoken.category))
            .bind(9, foldCase(std::string(spoken.title) + " " + spoken.author + " " + spoken.category))
            .bind(10, count)
            .bind(11, today - 86400)
            .bind(12, 1000000)
            .bind(13, now)
            .run();
        for (std::size_t e = 0; e < spoken.episodes.size(); ++e) {
            // Numbered from 1. spokenScript builds the same text to find an episode again, so the
            // two must be changed together.
            const std::string guid = std::string(spoken.slug) + "-" + std::to_string(e + 1);
            const std::string id = episodeIdFor(showId, guid);
            // The media name is the episode id, which is how the media route gets from a request
            // to the script.
            const std::string media = "/podcasts/media/" + id;
            // The same four formats that makeSpoken writes next to the audio. The links are stored
            // without a host, and sampleFeedXml completes them.
            nlohmann::json transcripts =
                nlohmann::json::array({{{"url", media + ".vtt"}, {"type", "text/vtt"}, {"language", "en"}},
                                       {{"url", media + ".srt"}, {"type", "application/x-subrip"}, {"language", "en"}},
                                       {{"url", media + ".json"}, {"type", "application/json"}, {"language", "en"}},
                                       {{"url", media + ".html"}, {"type", "text/html"}, {"language", "en"}}});
            insertEpisode.bind(1, id).bind(2, showId).bind(3, guid).bind(4, spoken.episodes[e].title);
            insertEpisode.bind(5, std::string("A spoken sample episode of ") + spoken.title + ".");
            // The length is unknown until the audio has been made, so it starts as NULL;
            // noteSpokenDuration fills it in from the last cue.
            insertEpisode.bind(6, media + ".mp3").bindNull(7);
            // Episode 0 is dated yesterday, episode 1 eight days ago, and so on by weeks, which
            // agrees with feed_order.
            insertEpisode.bind(8, today - 86400 * static_cast<std::int64_t>(1 + e * 7))
                .bind(9, transcripts.dump())
                .bind(10, static_cast<int>(e))
                .run();
        }
    }

    // The long tail: a few shows with hundreds of episodes, most with a handful.
    const int generated = std::max(0, shows - static_cast<int>(spokenShows().size()));
    std::vector<int> counts(static_cast<std::size_t>(generated));
    // Show i gets a share of 1 / (i + 1)^0.9, divided by the sum of all shares. For three shows
    // and 100 episodes the shares are 1, 0.536 and 0.372, which gives 52, 28 and 19: cutting to
    // whole numbers loses a little, and the minimum of 1 can add some in a long tail.
    double weightSum = 0;
    for (int i = 0; i < generated; ++i)
        weightSum += 1.0 / std::pow(i + 1.0, 0.9);
    for (int i = 0; i < generated; ++i)
        counts[static_cast<std::size_t>(i)] =
            std::max(1, static_cast<int>(episodes / std::pow(i + 1.0, 0.9) / weightSum));
    for (int i = 0; i < generated; ++i) {
        // Titles are drawn independently and may repeat; the feed path tells shows apart. From
        // index 576, the number of possible pairs, the index is added to the title.
        const std::string title = std::string(random.pick(kTitleFirst)) + " " + random.pick(kTitleSecond) +
                                  (i >= 24 * 24 ? " " + std::to_string(i) : std::string());
        // Numbered from 1 and unique for each i, so the show ids derived from it do not depend on
        // the random draws.
        const std::string feedPath = "/podcasts/feeds/show-" + std::to_string(i + 1) + ".xml";
        const std::string showId = showIdForFeed(feedPath);
        const std::string author = std::string(random.pick(kFirstNames)) + " " + random.pick(kLastNames);
        std::string categories = random.pick(kCategories);
        // About four shows in ten draw a second category. If it equals the first it is dropped, so
        // no show lists one twice.
        if (random.unit() < 0.4) {
            const std::string second = random.pick(kCategories);
            if (second != categories)
                categories += ", " + second;
        }
        const std::string topic = random.pick(kTopics);
        const std::string description = title + ": " + author + " talks about " + topic + " with guests.";
        const int count = counts[static_cast<std::size_t>(i)];
        // Days between two episodes, drawn once per show so that its dates are evenly spaced.
        const int intervalDays = 1 + static_cast<int>(random.below(14));
        const std::int64_t newest = today - 86400 * static_cast<std::int64_t>(random.below(60));
        insertShow.bind(1, showId).bind(2, feedPath).bind(3, title).bind(4, author).bind(5, description);
        insertShow.bind(6, "").bind(7, categories).bind(8, categoriesFold(categories));
        insertShow.bind(9, foldCase(title + " " + author + " " + categories))
            .bind(10, count)
            .bind(11, newest)
            .bind(12, static_cast<std::int64_t>(random.below(100000)))
            .bind(13, now)
            .run();
        // e runs from the newest episode to the oldest while the number in guid and title runs
        // down: with 3 episodes, e = 0 is number 3 and e = 2 is number 1.
        for (int e = 0; e < count; ++e) {
            const std::string guid = showId + "-" + std::to_string(count - e);
            insertEpisode.bind(1, episodeIdFor(showId, guid)).bind(2, showId).bind(3, guid);
            insertEpisode.bind(4, "Episode " + std::to_string(count - e) + ": " + random.pick(kTopics));
            insertEpisode.bind(5, "In this episode " + author + " looks at " + random.pick(kTopics) + ".");
            // Every tail episode plays the same short tone clip: realistic listings, honest audio.
            insertEpisode.bind(6, "/podcasts/media/tone.mp3");
            // About one episode in ten has no length, so listings must cope with that. NULL is
            // bound explicitly because the statement is reused, and a length from the previous
            // round must not remain.
            if (random.unit() < 0.9)
                insertEpisode.bind(7, static_cast<std::int64_t>(600 + random.below(5400)));
            else
                insertEpisode.bindNull(7);
            // 86400LL makes the product 64 bits wide: 14 days times 2000 episodes is about 2.4
            // thousand million seconds, too much for a 32-bit int.
            insertEpisode.bind(8, static_cast<std::int64_t>(newest - 86400LL * intervalDays * e))
                .bind(9, "[]")
                .bind(10, e)
                .run();
        }
    }
    // Shows and episodes become visible together, so the check at the top cannot meet a
    // half-filled catalogue.
    tx.commit();
    return static_cast<int>(spokenShows().size()) + generated;
}

bool isSpokenSampleEpisode(const std::string &episodeId)
{
    // Builds the whole script just to see whether there is one; with this handful of episodes that
    // costs little.
    return spokenScript(episodeId).has_value();
}

// Ids are not taken apart. The id of each spoken episode is computed again, the same way
// seedSamples did it, and compared. The database is not read, so this works before any seeding.
std::optional<SpokenScript> spokenScript(const std::string &episodeId)
{
    for (const auto &show : spokenShows()) {
        const std::string showId = showIdForFeed(spokenShowFeedPath(show));
        for (std::size_t e = 0; e < show.episodes.size(); ++e) {
            if (episodeIdFor(showId, std::string(show.slug) + "-" + std::to_string(e + 1)) != episodeId)
                continue;
            SpokenScript script;
            script.showTitle = show.title;
            script.episodeTitle = show.episodes[e].title;
            for (const auto &[chapter, sentences] : show.episodes[e].chapters) {
                // Must come before the sentences are added: the current size is the index of the
                // chapter's first sentence. Three chapters of two sentences each get 0, 2 and 4.
                script.chapters.emplace_back(script.sentences.size(), chapter);
                for (const char *sentence : sentences)
                    script.sentences.emplace_back(sentence);
            }
            return script;
        }
    }
    // Generated episodes end here as well, since they have no script and play the shared tone.
    return std::nullopt;
}

namespace {

std::string rfc822(std::int64_t seconds)
{
    // Starts with Thursday because day 0, 1 January 1970, was one. The names are fixed English, as
    // the date format demands, and do not depend on the locale.
    static const char *const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string iso = isoTime(seconds); // YYYY-MM-DDTHH:MM:SSZ
    // Rounds down before 1970 too: second -1 belongs to day -1, where plain division would give 0.
    // The double modulo below then turns -1 into 6, a Wednesday.
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // The parts are cut from fixed positions of the ISO text: "2024-03-05T06:07:08Z" becomes "Tue,
    // 05 Mar 2024 06:07:08 +0000".
    const int month = std::stoi(iso.substr(5, 2));
    return std::string(days[((day % 7) + 7) % 7]) + ", " + iso.substr(8, 2) + " " + months[month - 1] + " " +
           iso.substr(0, 4) + " " + iso.substr(11, 8) + " +0000";
}

} // namespace

std::optional<std::string> PodcastStore::sampleFeedXml(const std::string &showId, const std::string &origin) const
{
    // The condition on the source keeps feeds that users added from being served again as this
    // server's own; for those the result is empty, and the route answers 404.
    auto show = m_db.prepare("SELECT title, author, description, homepage, categories FROM podcast_shows "
                             "WHERE show_id = ? AND source = 'sample'");
    show.bind(1, showId);
    if (!show.step())
        return std::nullopt;
    // The two namespaces declared here are needed for the itunes: and podcast: elements below;
    // without them the document would not be well-formed for a namespace-aware reader. Every text
    // from the database is escaped before it goes in.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
                      "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\">\n<channel>\n";
    xml += "<title>" + htmlEscape(show.text(0)) + "</title>\n";
    xml += "<itunes:author>" + htmlEscape(show.text(1)) + "</itunes:author>\n";
    xml += "<description>" + htmlEscape(show.text(2)) + "</description>\n";
    // Links are stored as paths, and a feed reader needs full addresses, so the origin of the
    // current request is put in front each time the feed is written.
    xml += "<link>" + htmlEscape(absoluteFor(show.text(3), origin)) + "</link>\n";
    const std::string categories = show.text(4);
    std::size_t start = 0;
    // Splits at the separator used in seeding, giving one element per name. For "News, Comedy" the
    // pieces start at 0 and 6; after the last one `start` lies beyond the end and the loop stops.
    // An empty text gives no element.
    while (start < categories.size()) {
        auto end = categories.find(", ", start);
        if (end == std::string::npos)
            end = categories.size();
        xml += "<itunes:category text=\"" + htmlEscape(categories.substr(start, end - start)) + "\"/>\n";
        start = end + 2;
    }
    // Newest first; feed_order settles equal dates, so the output is the same from one request to
    // the next. The column numbers used below follow this list, where guid is 0 and title is 1.
    auto items = m_db.prepare("SELECT guid, title, description, audio_url, duration_seconds, published_at, transcripts "
                              "FROM podcast_episodes WHERE show_id = ? ORDER BY published_at DESC, feed_order");
    items.bind(1, showId);
    while (items.step()) {
        xml += "<item>\n<title>" + htmlEscape(items.text(1)) + "</title>\n";
        xml += "<description>" + htmlEscape(items.text(2)) + "</description>\n";
        xml += "<guid isPermaLink=\"false\">" + htmlEscape(items.text(0)) + "</guid>\n";
        xml += "<enclosure url=\"" + htmlEscape(absoluteFor(items.text(3), origin)) + "\" type=\"audio/mpeg\"/>\n";
        // An unknown length or date leaves the element out rather than writing a 0, which a reader
        // would take for a real value.
        if (!items.isNull(4))
            xml += "<itunes:duration>" + std::to_string(items.int64(4)) + "</itunes:duration>\n";
        if (!items.isNull(5))
            xml += "<pubDate>" + rfc822(items.int64(5)) + "</pubDate>\n";
        // Text that is not valid JSON gives a discarded value instead of an exception, and the
        // episode then simply has no transcripts, just as with the "[]" of generated episodes. A
        // missing member becomes an empty attribute.
        const auto transcripts = nlohmann::json::parse(items.text(6), nullptr, false);
        if (transcripts.is_array())
            for (const auto &t : transcripts)
                xml += "<podcast:transcript url=\"" + htmlEscape(absoluteFor(t.value("url", ""), origin)) +
                       "\" type=\"" + htmlEscape(t.value("type", "")) + "\" language=\"" +
                       htmlEscape(t.value("language", "")) + "\"/>\n";
        xml += "</item>\n";
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}
