// The backend's reader of podcast feeds and OPML lists: RSS and Atom with the iTunes and Podcasting 2.0 namespaces,
// every duration and date form real feeds use, documents missing fields or carrying the wrong ones, and hostile
// documents (entity bombs, external entities, oversize and over-deep ones), which must be refused quickly.
#include "server/core/isotime.h"
#include "server/podcasts/feedparser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <optional>
#include <string>

// Makes the types known to QVariant, which carries the table's values from the _data functions to
// QFETCH. It has to come before their first use in the class below.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<long long>)

#include "feedfixtures.h"

using namespace feedfixtures;

// Runs the documents of feedfixtures.h and short texts through parseFeed, parseOpml, parseDuration
// and parseFeedDate. A _data function fills the table and the function of the same name runs once
// per row. A refusal shows as an empty result, and for the two document parsers also as a text in
// the error argument.
class TestServerFeedParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesFeeds_data()
    {
        QTest::addColumn<std::string>("document");
        // The address the document is taken to come from; its relative links are resolved against
        // this.
        QTest::addColumn<std::string>("url");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("episodes");
        // Empty when the first episode has no usable link, or when there is no episode at all.
        QTest::addColumn<QString>("firstAudio");
        QTest::addColumn<long long>("firstDuration");  // -1: none
        QTest::addColumn<long long>("firstPublished"); // -1: none

        // "1:05:00" is 3600 + 5 * 60 = 3900 seconds; the date is given in seconds since 1970, UTC.
        QTest::newRow("rss with itunes and transcripts")
            << std::string(kRss) << std::string("https://pods.example/feed.xml") << QStringLiteral("Harbour & Sea") << 2
            << QStringLiteral("https://media.example/fog.mp3") << 3900LL << 1294191000LL;
        // "//cdn.example/one.mp3" takes its scheme from the feed's https address, and "65:00" is
        // 65 * 60 = 3900. The duration is found despite the other prefix and the capitals in the
        // namespace.
        QTest::newRow("newline before declaration, mis-cased namespace, protocol-relative enclosure")
            << std::string(kOddRss) << std::string("https://odd.example/rss") << QStringLiteral("Odd") << 1
            << QStringLiteral("https://cdn.example/one.mp3") << 3900LL << 1294191000LL;
        // "first.mp3" replaces the last part of /feed. 10:00 at +02:00 is 08:00 UTC, which is the
        // number expected here.
        QTest::newRow("atom with enclosure link")
            << std::string(kAtom) << std::string("https://atom.example/feed") << QStringLiteral("Atom Show") << 1
            << QStringLiteral("https://atom.example/first.mp3") << -1LL << 1690876800LL;
        QTest::newRow("atom without namespace")
            << std::string(kAtomNoNamespace) << std::string("http://bare.example/") << QStringLiteral("Bare") << 1
            << QStringLiteral("http://bare.example/a.mp3") << -1LL << 1071340202LL;
        // Three items but 2 episodes: the one with neither title nor audio is left out. A duration
        // or date that cannot be read counts as missing and does not spoil the feed.
        QTest::newRow("missing and malformed fields") << std::string(kSparse) << std::string("http://s.example/")
                                                      << QStringLiteral("Sparse") << 2 << QString() << -1LL << -1LL;
        // The expected 2 means that the item whose title breaks off is kept beside the one before
        // it.
        QTest::newRow("undefined entity further down")
            << std::string(kBrokenEscape) << std::string("http://b.example/") << QStringLiteral("Broken") << 2
            << QStringLiteral("http://b.example/1.mp3") << -1LL << -1LL;
        QTest::newRow("doctype without entities") << std::string(kPlainDoctype) << std::string("http://o.example/")
                                                  << QStringLiteral("Old") << 1 << QString() << -1LL << -1LL;
        // The literal is split after \xed because the "c" that follows is a hexadecimal digit and
        // would become part of the escape. The row also shows that a feed without items is
        // accepted.
        QTest::newRow("latin-1 bytes as declared")
            << std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>Not\xed"
                           "cias</title>"
                           "</channel></rss>")
            << std::string("http://l.example/") << QStringLiteral("Notícias") << 0 << QString() << -1LL << -1LL;
        // 0x93 and 0x94 are curly quotes in windows-1252 but control characters in Latin-1, so
        // decoding by the wrong table would lose them.
        QTest::newRow("windows-1252 bytes")
            << std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss>"
                           "<channel><title>Caf\xe9 \x93Live\x94</title></channel></rss>")
            << std::string("http://w.example/") << QStringLiteral("Café “Live”") << 0 << QString() << -1LL << -1LL;
    }

    void parsesFeeds()
    {
        QFETCH(std::string, document);
        QFETCH(std::string, url);
        QFETCH(QString, title);
        QFETCH(int, episodes);
        QFETCH(QString, firstAudio);
        QFETCH(long long, firstDuration);
        QFETCH(long long, firstPublished);
        std::string error;
        const auto feed = parseFeed(document, url, error);
        QVERIFY2(feed, error.c_str());
        QCOMPARE(QString::fromStdString(feed->show.title), title);
        QCOMPARE(static_cast<int>(feed->episodes.size()), episodes);
        // front() on an empty list is undefined, so rows without episodes end here.
        if (episodes == 0)
            return;
        const FeedEpisode &first = feed->episodes.front();
        QCOMPARE(QString::fromStdString(first.audioUrl), firstAudio);
        // -1 stands for a missing value, which lets a plain number column cover both cases.
        QCOMPARE(first.durationSeconds.value_or(-1), firstDuration);
        QCOMPARE(static_cast<long long>(first.publishedAt.value_or(-1)), firstPublished);
        // Also holds for rows whose items carry no guid, since the parser then derives one.
        QVERIFY(!first.guid.empty());
    }

    void readsShowDetailsAndTranscripts()
    {
        std::string error;
        const auto feed = parseFeed(kRss, "https://pods.example/feed.xml", error);
        QVERIFY2(feed, error.c_str());
        QCOMPARE(feed->show.author, std::string("Ada Berg"));
        QCOMPARE(feed->show.imageUrl, std::string("https://pods.example/art.jpg"));
        // The RSS <link>, not the atom:link that comes first.
        QCOMPARE(feed->show.homepage, std::string("https://pods.example/"));
        // The description is HTML inside CDATA; the tags go and the text stays.
        QCOMPARE(feed->show.description, std::string("Stories from the harbour."));
        // The inner category follows its parent in one flat list.
        QCOMPARE(feed->show.categories, std::string("History, Maritime"));
        const auto &transcripts = feed->episodes.front().transcripts;
        // A failed compare returns from the test, so the indexing below never goes past the end.
        QCOMPARE(transcripts.size(), std::size_t(2));
        QCOMPARE(transcripts[0].type, std::string("text/vtt"));
        QCOMPARE(transcripts[0].language, std::string("en"));
        // "/fog.srt" in the document, resolved against the feed's host.
        QCOMPARE(transcripts[1].url, std::string("https://pods.example/fog.srt"));
        QCOMPARE(feed->episodes.front().guid, std::string("ep-2"));
        // Without a guid an episode is known by its enclosure, then by its title.
        const auto sparse = parseFeed(kSparse, "http://s.example/", error);
        QVERIFY(sparse);
        QCOMPARE(sparse->episodes.front().guid, std::string("No audio"));
        // Links that are not web addresses are dropped.
        QCOMPARE(sparse->episodes.back().title, std::string("Scripted"));
        // The episode itself stays in the list because it has a title; the javascript: link alone
        // is removed.
        QVERIFY(sparse->episodes.back().audioUrl.empty());
    }

    // The error column is a fragment of the message, so each row also proves that the document was
    // refused for the intended reason and not by some other check.
    void refusesDocuments_data()
    {
        QTest::addColumn<std::string>("document");
        QTest::addColumn<QString>("error");
        QTest::newRow("not xml") << std::string("hello, world") << QStringLiteral("not XML");
        QTest::newRow("empty") << std::string() << QStringLiteral("not XML");
        // This page is well-formed and its DOCTYPE declares no entities, so it gets as far as the
        // check of the root element.
        QTest::newRow("html page") << std::string("<!DOCTYPE html><html><body><p>Hi</p></body></html>")
                                   << QStringLiteral("not an RSS or Atom feed");
        QTest::newRow("rss without channel") << std::string("<rss version=\"2.0\"/>") << QStringLiteral("no channel");
        QTest::newRow("entity expansion") << std::string(kBomb) << QStringLiteral("entities");
        QTest::newRow("external entity") << std::string(kExternal) << QStringLiteral("entities");
        // The search for entity declarations must not stop at the comment before the DOCTYPE.
        QTest::newRow("entity after a comment")
            << std::string("<!-- x --><!DOCTYPE a [<!ENTITY x \"y\">]><rss/>") << QStringLiteral("entities");
        QTest::newRow("too deep") << deepDocument(200) << QStringLiteral("deeper");
        // Also malformed, as nothing is closed. Expecting "deeper" pins the order: depth is judged
        // before the parser can complain about the missing end tags.
        QTest::newRow("deep and never closed") << unclosedDocument(500000) << QStringLiteral("deeper");
        QTest::newRow("too large") << hugeDocument() << QStringLiteral("larger");
        // Unlike kBrokenEscape it breaks off before any item, so there is nothing to keep and the
        // syntax error is reported.
        QTest::newRow("truncated") << std::string("<rss><channel><ti") << QStringLiteral("well-formed");
    }

    void refusesDocuments()
    {
        QFETCH(std::string, document);
        QFETCH(QString, error);
        std::string message;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!parseFeed(document, "http://x.example/", message));
        QVERIFY2(QString::fromStdString(message).contains(error), message.c_str());
        // The rows' documents were built in the _data function, so the 2 s cover the parsing and
        // the message check alone.
        QVERIFY2(timer.elapsed() < 2000, "a refusal must be quick");
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<long long>>("seconds");
        QTest::newRow("seconds") << QStringLiteral("3900") << std::optional<long long>(3900);
        // The first field may exceed 59 when there are no hours: 65 * 60 = 3900.
        QTest::newRow("minutes") << QStringLiteral("65:00") << std::optional<long long>(3900);
        QTest::newRow("hours") << QStringLiteral("1:05:00") << std::optional<long long>(3900);
        QTest::newRow("padded hours") << QStringLiteral(" 01:05:00 ") << std::optional<long long>(3900);
        QTest::newRow("m:ss") << QStringLiteral("1:04") << std::optional<long long>(64);
        // The fraction is cut off, not rounded: 3900.7 would otherwise give 3901.
        QTest::newRow("fraction") << QStringLiteral("3900.7") << std::optional<long long>(3900);
        QTest::newRow("empty") << QString() << std::optional<long long>();
        QTest::newRow("words") << QStringLiteral("about an hour") << std::optional<long long>();
        QTest::newRow("negative") << QStringLiteral("-5") << std::optional<long long>();
        QTest::newRow("four fields") << QStringLiteral("1:2:3:4") << std::optional<long long>();
        // An empty field spoils the whole text; it is not read as 0.
        QTest::newRow("empty field") << QStringLiteral("1::00") << std::optional<long long>();
    }

    void durations()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<long long>, seconds);
        // Compares the optionals themselves, so "no duration" is not mixed up with 0 seconds.
        QCOMPARE(parseDuration(text.toStdString()), seconds);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso"); // empty: not a date
        QTest::newRow("rfc 822") << QStringLiteral("Wed, 05 Jan 2011 01:30:00 GMT")
                                 << QStringLiteral("2011-01-05T01:30:00Z");
        QTest::newRow("no comma, one-digit day")
            << QStringLiteral("Wed 5 Jan 2011 01:30:00 GMT") << QStringLiteral("2011-01-05T01:30:00Z");
        // EST is five hours behind UTC, so 12:00 becomes 17:00.
        QTest::newRow("no weekday, named zone")
            << QStringLiteral("21 Dec 2012 12:00:00 EST") << QStringLiteral("2012-12-21T17:00:00Z");
        QTest::newRow("numeric zone -0000")
            << QStringLiteral("Tue, 01 Aug 2023 10:00:00 -0000") << QStringLiteral("2023-08-01T10:00:00Z");
        // The year 23 means 2023, missing seconds count as 0, and 09:15 at +0200 is 07:15 UTC.
        QTest::newRow("two-digit year, no seconds")
            << QStringLiteral("Mon, 10 Jul 23 09:15 +0200") << QStringLiteral("2023-07-10T07:15:00Z");
        QTest::newRow("full month name") << QStringLiteral("Monday, 10 July 2023 09:15:00 +0000")
                                         << QStringLiteral("2023-07-10T09:15:00Z");
        QTest::newRow("iso with offset") << QStringLiteral("2023-08-01T10:00:00+02:00")
                                         << QStringLiteral("2023-08-01T08:00:00Z");
        QTest::newRow("iso with fraction")
            << QStringLiteral("2023-08-01T10:00:00.5Z") << QStringLiteral("2023-08-01T10:00:00Z");
        QTest::newRow("words") << QStringLiteral("yesterday") << QString();
        // Refused outright; rolling over would turn 35 January into 4 February.
        QTest::newRow("day out of range") << QStringLiteral("Wed, 35 Jan 2011 01:30:00 GMT") << QString();
        // A day alone is not accepted as a date, even when it is otherwise correct.
        QTest::newRow("no time") << QStringLiteral("Wed, 05 Jan 2011") << QString();
    }

    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const auto seconds = parseFeedDate(text.toStdString());
        // The early return keeps the rows without a date away from the dereference below.
        if (iso.isEmpty()) {
            QVERIFY(!seconds);
            return;
        }
        QVERIFY(seconds);
        // Compared as ISO text, so a failure prints two readable times instead of two large
        // numbers.
        QCOMPARE(QString::fromStdString(isoTime(*seconds)), iso);
    }

    void opml_data()
    {
        QTest::addColumn<std::string>("document");
        QTest::addColumn<int>("feeds"); // -1: refused
        // Three feed outlines at different levels, two of them with the same address, give 2
        // entries.
        QTest::newRow("opml 2.0 nested folders and a duplicate") << std::string(kNestedOpml) << 2;
        QTest::newRow("opml 1.0 on one line, case of xmlurl") << std::string(kFlatOpml) << 1;
        // An empty body is a valid list with nothing in it, whereas a missing body, two rows down
        // from the malformed one, is refused.
        QTest::newRow("empty body") << std::string("<opml version=\"2.0\"><body/></opml>") << 0;
        QTest::newRow("not well-formed") << std::string("<opml><body><outline xmlUrl=\"http://a/\"") << -1;
        QTest::newRow("not opml") << std::string(kRss) << -1;
        QTest::newRow("no body") << std::string("<opml version=\"2.0\"><head/></opml>") << -1;
        QTest::newRow("entity bomb") << std::string(kBomb) << -1;
        QTest::newRow("plain text") << std::string("http://a.example/rss") << -1;
    }

    void opml()
    {
        QFETCH(std::string, document);
        QFETCH(int, feeds);
        std::string error;
        const auto entries = parseOpml(document, error);
        if (feeds < 0) {
            QVERIFY(!entries);
            // A refusal has to come with a reason for the caller to show.
            QVERIFY(!error.empty());
            return;
        }
        QVERIFY2(entries, error.c_str());
        QCOMPARE(static_cast<int>(entries->size()), feeds);
    }

    // The captures of real feeds and OPML exports, and the hostile documents, in the shared folder when present.
    void realWorldDocuments()
    {
        // The macro has to expand to a string literal, as QStringLiteral takes nothing else; the
        // build defines it.
        const QDir dir(QStringLiteral(MIRELUNE_SHARED_FEEDS));
        if (!dir.exists())
            QSKIP("the shared folder of real-world feeds is not here");
        // Sorted by name, so the log keeps the same order from run to run.
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        int checked = 0;
        for (const QString &name : files) {
            if (name.endsWith(QLatin1String(".md")))
                continue;
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // Built with an explicit length, so that zero bytes in a file do not cut it short.
            const std::string document(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            std::string error;
            QElapsedTimer timer;
            timer.start();
            // The prefix is tested before the extension, so a hostile .opml file lands here too.
            // Both parsers have to refuse it, whichever kind it imitates.
            if (name.startsWith(QLatin1String("HOSTILE"))) {
                QVERIFY2(!parseFeed(document, "http://x.example/", error), qPrintable(name));
                QVERIFY2(!parseOpml(document, error), qPrintable(name));
                qInfo("%s: refused in %lld ms (%s)", qPrintable(name), static_cast<long long>(timer.elapsed()),
                      error.c_str());
                // One second covers both attempts together.
                QVERIFY(timer.elapsed() < 1000);
            } else if (name.endsWith(QLatin1String(".opml"))) {
                const auto entries = parseOpml(document, error);
                QVERIFY2(entries, qPrintable(name + QStringLiteral(": ") + QString::fromStdString(error)));
                QVERIFY(!entries->empty());
                qInfo("%s: %d feeds in %lld ms", qPrintable(name), static_cast<int>(entries->size()),
                      static_cast<long long>(timer.elapsed()));
            } else {
                // The file's name becomes the last part of a made-up address, which relative links
                // in the feed are resolved against.
                const auto feed = parseFeed(document, "https://feeds.example/" + name.toStdString(), error);
                QVERIFY2(feed, qPrintable(name + QStringLiteral(": ") + QString::fromStdString(error)));
                QVERIFY2(!feed->show.title.empty(), qPrintable(name));
                QVERIFY2(!feed->episodes.empty(), qPrintable(name));
                // These tallies are logged and not checked, because real feeds may lack each of
                // these fields.
                int withAudio = 0;
                int withDuration = 0;
                int withDate = 0;
                std::size_t transcripts = 0;
                for (const auto &episode : feed->episodes) {
                    withAudio += episode.audioUrl.empty() ? 0 : 1;
                    withDuration += episode.durationSeconds ? 1 : 0;
                    withDate += episode.publishedAt ? 1 : 0;
                    transcripts += episode.transcripts.size();
                }
                qInfo("%s: \"%s\", %d episodes (%d with audio, %d with duration, %d with date, %d transcripts) in "
                      "%lld ms",
                      qPrintable(name), feed->show.title.c_str(), static_cast<int>(feed->episodes.size()), withAudio,
                      withDuration, withDate, static_cast<int>(transcripts), static_cast<long long>(timer.elapsed()));
            }
            ++checked;
        }
        // A folder that exists but holds nothing except .md files would otherwise pass without a
        // single document having been parsed.
        QVERIFY(checked > 0);
    }
};

// No peers or windows are involved; this supplies main() and runs the private slots above in the
// order of their declaration.
QTEST_GUILESS_MAIN(TestServerFeedParser)
#include "tst_serverfeedparser.moc"
