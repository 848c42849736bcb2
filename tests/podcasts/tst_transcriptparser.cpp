// Reading transcripts: which of an episode's transcripts is chosen, how each format turns into cues and paragraphs
// (the documented cases and the shapes real feeds serve), the time stamps, and the hand-written matchers held
// against the patterns they stand for.
#include "services/transcriptparser.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;
using Ms = std::optional<std::chrono::milliseconds>;
// Declares the type to Qt's meta type system, through which addColumn<Ms> and QFETCH pass the
// expected times.
Q_DECLARE_METATYPE(Ms)

namespace {

// "1000..8000 [Ann] text", "-" for a missing time; no brackets without a speaker.
QString render(const TranscriptCue &cue)
{
    // Times are written in whole milliseconds, so a start of one second reads "1000".
    auto time = [](const Ms &t) { return t ? QString::number(t->count()) : u"-"_s; };
    QString out = time(cue.start) + u".."_s + time(cue.end);
    // Asks whether a speaker is present, not whether the name is empty: an empty name is written
    // as "[]" and so differs from no speaker at all.
    if (cue.speaker)
        out += u" ["_s + *cue.speaker + u']';
    return out + u' ' + cue.text;
}

QStringList render(const QList<TranscriptCue> &cues)
{
    QStringList out;
    for (const TranscriptCue &cue : cues)
        out << render(cue);
    return out;
}

// The type goes into the address as well, so references of different types differ in both fields,
// even "text/vtt" and "text/VTT", and a comparison shows which one was picked.
TranscriptRef ref(const QString &type)
{
    return TranscriptRef{u"https://t.example/"_s + type, type, QString()};
}

// Strings over an alphabet that reaches every branch of a pattern, as a regular expression engine would be
// surprised by them.
QStringList generated(const QString &alphabet, int count, int maxLength, quint32 seed)
{
    // A fixed seed gives the same strings in every run, so a failing text can be produced again.
    QRandomGenerator random(seed);
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString s;
        // The upper bound of bounded is exclusive. With the 1 added, a maximum of 30 gives lengths
        // from 0 to 30, empty strings included.
        const int length = random.bounded(maxLength + 1);
        for (int k = 0; k < length; ++k)
            s += alphabet.at(random.bounded(static_cast<int>(alphabet.size())));
        out << s;
    }
    return out;
}

QRegularExpression pattern(const char *text, QRegularExpression::PatternOptions options = {})
{
    return QRegularExpression(QString::fromLatin1(text), options);
}

} // namespace

class TestTranscriptParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void picksTheBestTranscript_data()
    {
        QTest::addColumn<QStringList>("types");
        // An index into the types, with -1 for no choice at all.
        QTest::addColumn<int>("picked");
        QTest::newRow("nothing offered") << QStringList() << -1;
        QTest::newRow("JSON before everything")
            << QStringList{u"text/html"_s, u"application/srt"_s, u"text/vtt"_s, u"application/json"_s} << 3;
        QTest::newRow("WebVTT before SRT") << QStringList{u"application/x-subrip"_s, u"text/vtt"_s} << 1;
        QTest::newRow("SRT before plain text") << QStringList{u"text/plain"_s, u"application/srt"_s} << 1;
        QTest::newRow("plain text before HTML") << QStringList{u"text/html"_s, u"text/plain"_s} << 1;
        // The null type beats HTML just as "text/plain" does in the row above.
        QTest::newRow("no type counts as plain text") << QStringList{u"text/html"_s, QString()} << 1;
        // The two differ only in case and so rank the same; the first one then wins.
        QTest::newRow("the earlier of one kind") << QStringList{u"text/vtt"_s, u"text/VTT"_s} << 0;
        QTest::newRow("types in capitals") << QStringList{u"text/html"_s, u"APPLICATION/JSON"_s} << 1;
        // A bare format name is understood like a media type: "subrip" counts as SRT and so comes
        // before plain text.
        QTest::newRow("a format name") << QStringList{u"text/plain"_s, u"subrip"_s} << 1;
    }
    void picksTheBestTranscript()
    {
        QFETCH(QStringList, types);
        QFETCH(int, picked);
        QList<TranscriptRef> refs;
        for (const QString &type : types)
            refs << ref(type);
        const std::optional<TranscriptRef> chosen = pickTranscript(refs);
        // Has to come before the comparison below: once it holds, a chosen transcript means that
        // picked is not negative, so refs.at is not called with -1.
        QCOMPARE(chosen.has_value(), picked >= 0);
        if (chosen)
            QCOMPARE(*chosen, refs.at(picked));
    }

    void readsTimeStamps_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<Ms>("time");
        using std::chrono::milliseconds;
        // 1 minute is 60 s, and 5 s more make 65 s, or 65000 ms.
        QTest::newRow("minutes and seconds") << u"1:05"_s << Ms(milliseconds(65'000));
        QTest::newRow("hours with a comma") << u"01:00:00,500"_s << Ms(milliseconds(3'600'500));
        QTest::newRow("a fraction of a second") << u"1:05.5"_s << Ms(milliseconds(65'500));
        // 1.001 has no exact binary form, so cutting a floating point product down to whole
        // milliseconds could give 1000 in place of 1001.
        QTest::newRow("rounded to the millisecond") << u"00:00:01.001"_s << Ms(milliseconds(1'001));
        // Hours, minutes and seconds are the most a stamp can have, and minutes and seconds the
        // least, as the single "65" below shows.
        QTest::newRow("four parts") << u"1:00:00:01"_s << Ms();
        QTest::newRow("letters") << u"1:0a"_s << Ms();
        QTest::newRow("letters in the hours") << u"x1:00:05"_s << Ms();
        QTest::newRow("one part") << u"65"_s << Ms();
        QTest::newRow("empty") << QString() << Ms();
        // Twenty digits do not fit a 64-bit integer. The stamp then has no time, not a wrapped or
        // clamped one.
        QTest::newRow("too many hours") << u"99999999999999999999:00:00"_s << Ms();
        // A spelling that floating point readers can accept as infinity, which no duration in
        // milliseconds can hold.
        QTest::newRow("infinite seconds") << u"1:inf"_s << Ms();
    }
    void readsTimeStamps()
    {
        QFETCH(QString, stamp);
        QFETCH(Ms, time);
        QCOMPARE(TranscriptParser::_parseStamp(stamp), time);
    }

    void parsesEveryFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("cues");

        // The two cues of Ann become one paragraph with the first start, 1000, and the last end,
        // 8000. The settings after the end time are dropped, and the change of voice to Bob begins
        // a new paragraph.
        QTest::newRow("WebVTT cues of one voice make a paragraph")
            << u"WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n<v Ann>Hello there.\n\n"
               "00:00:05.000 --> 00:00:08.000 align:start position:10%\n<v Ann>How are you?\n\n"
               "00:00:09.000 --> 00:00:10.000\n<v Bob>Fine."_s
            << u"text/vtt"_s
            << QStringList{u"1000..8000 [Ann] Hello there. How are you?"_s, u"9000..10000 [Bob] Fine."_s};
        // The "-->" inside the note makes no cue, and the identifiers "intro" and "2" do not reach
        // the text. The class "loud" is not part of the speaker's name, and the stamp inside the
        // last Ann cue is removed like any other tag.
        QTest::newRow("WebVTT as served: notes, styles, identifiers, classes and inline tags")
            << u"WEBVTT - Episode 12\n\nNOTE\nThis is a comment\nspanning lines --> not a cue\n\n"
               "STYLE\n::cue { color: yellow }\n\nintro\n00:00:00.000 --> 00:00:02.000 line:0 position:20%\n"
               "<v.loud Ann Smith>Welcome <b>back</b>\nto the <c.yellow>show</c>.</v>\n\n"
               "2\n00:00:02.500 --> 00:00:04.000\n<v Ann Smith>It is <00:00:03.000>good.\n\n"
               "01:00:00.000 --> 01:00:03.000\n<v Bob>Goodbye.\n"_s
            << QString()
            << QStringList{u"0..4000 [Ann Smith] Welcome back to the show. It is good."_s,
                           u"3600000..3603000 [Bob] Goodbye."_s};
        // The byte order mark must not hide the first number. The lines of one caption are joined
        // by a space, and the second caption starts 29 s after the first, too late to join it.
        QTest::newRow("SRT with a byte order mark and CRLF")
            << u"\uFEFF1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nworld\r\n\r\n"
               "2\r\n00:00:30,000 --> 00:00:31,000\r\nAgain\r\n"_s
            << QString() << QStringList{u"1000..2500 Hello world"_s, u"30000..31000 Again"_s};
        // The lower case "host:" is no speaker, so the second caption has none. That alone keeps
        // the two apart, as they start only 3 s from each other.
        QTest::newRow("SRT by its numbering, with a capitalised speaker")
            << u"1\n00:00:01,000 --> 00:00:03,000\nHOST: Welcome\n\n"
               "2\n00:00:04,000 --> 00:00:06,000\nhost: lower case stays text"_s
            << QString() << QStringList{u"1000..3000 [HOST] Welcome"_s, u"4000..6000 host: lower case stays text"_s};
        QTest::newRow("captions 30 s apart stay apart")
            << u"00:00.000 --> 00:02.000\nOne\n\n00:30.000 --> 00:32.000\nTwo"_s << u"application/x-subrip"_s
            << QStringList{u"0..2000 One"_s, u"30000..32000 Two"_s};
        // 24900 ms is below the limit of 25000, so the cue joins and the paragraph takes over its
        // end, 26000.
        QTest::newRow("24.9 s after the paragraph's start still joins it")
            << u"00:00.000 --> 00:02.000\nOne\n\n00:24.900 --> 00:26.000\nTwo"_s << u"srt"_s
            << QStringList{u"0..26000 One Two"_s};
        // The third cue starts 15 s after the second but exactly 25 s after the paragraph began.
        // The limit itself no longer joins.
        QTest::newRow("25 s after it begins a new one")
            << u"00:00.000 --> 00:02.000\nOne\n\n00:10.000 --> 00:11.000\nTwo\n\n00:25.000 --> 00:26.000\nThree"_s
            << u"srt"_s << QStringList{u"0..11000 One Two"_s, u"25000..26000 Three"_s};
        // Only the time that cannot be read is lost: the end and the text stay. The two cues have
        // no start to measure from and so are not merged.
        QTest::newRow("stamps that do not read leave the cue untimed")
            << u"WEBVTT\n\n01:02:03:04.000 --> 00:00:05.000\nFour parts\n\nx0:00:06.000 --> 00:00:07.000\nLetters"_s
            << QString() << QStringList{u"-..5000 Four parts"_s, u"-..7000 Letters"_s};

        // Times are in seconds and may be numbers or text: 1.5 becomes 1500 and "3" becomes 3000.
        // The speaker's name is trimmed.
        QTest::newRow("JSON segments with text times and a padded speaker")
            << uR"({"version":"1.0.0","segments":[{"startTime":1.5,"endTime":"3","body":"Hi","speaker":"  Ann  "}]})"_s
            << u"application/json"_s << QStringList{u"1500..3000 [Ann] Hi"_s};
        // One speaker of the wrong type makes the whole document fail as JSON. The text is then
        // read as plain text, and its single line comes out as one cue without times.
        const QString numericSpeaker = uR"({"segments":[{"startTime":1.5,"body":"Hi","speaker":5}]})"_s;
        QTest::newRow("a speaker that is not text is not JSON to read")
            << numericSpeaker << u"application/json"_s << QStringList{u"-..- "_s + numericSpeaker};
        QTest::newRow("an empty JSON list reads as plain text")
            << u"[]"_s << u"application/json"_s << QStringList{u"-..- []"_s};
        // Both segments are blank, which leaves no cue at all, and the reader falls back to plain
        // text as it does for the empty list above.
        const QString emptyTexts = uR"([{"body":"  "},{"text":""}])"_s;
        QTest::newRow("segments without text read as plain text")
            << emptyTexts << QString() << QStringList{u"-..- "_s + emptyTexts};
        // A null startTime or body gives way to start or text, and the number 42 is written out as
        // text. The second segment starts 2.75 s after the first and joins it; having no end of
        // its own, it leaves the end at 2000.
        QTest::newRow("JSON fallbacks: start, end and text, a number as text")
            << uR"([{"start":"0.25","end":2,"text":42},{"startTime":null,"start":3,"body":null,"text":"next","speaker":null}])"_s
            << QString() << QStringList{u"250..2000 42 next"_s};
        // The 1 and the "x" are skipped. A time that is a word or a boolean only leaves its
        // segment untimed, where a speaker of the wrong type rejects the whole document.
        QTest::newRow("elements that are not objects and times that are not numbers")
            << uR"([1,"x",{"startTime":"soon","body":"A"},{"startTime":true,"body":"B"}])"_s << u"application/json"_s
            << QStringList{u"-..- A"_s, u"-..- B"_s};
        // 1e300 s cannot be held in milliseconds. Unlike the unreadable times above, this makes
        // the whole text fall back to plain text.
        const QString tooLarge = uR"([{"startTime":1e300,"body":"A"}])"_s;
        QTest::newRow("a time too large for a duration")
            << tooLarge << u"application/json"_s << QStringList{u"-..- "_s + tooLarge};
        // White space before the opening brace does not matter. The segments are 4 s apart but
        // stay separate, because only the second has a speaker.
        QTest::newRow("JSON found by its first character")
            << u"\n  {\"segments\":[{\"start\":0,\"body\":\"x\"},{\"start\":4,\"body\":\"y\",\"speaker\":\"B\"}]}"_s
            << QString() << QStringList{u"0..- x"_s, u"4000..- [B] y"_s};
        // What the text itself looks like counts for more than a wrong label.
        QTest::newRow("WebVTT labelled as JSON")
            << u"WEBVTT\n\n00:01.000 --> 00:02.000\nHi"_s << u"application/json"_s << QStringList{u"1000..2000 Hi"_s};

        // 1:02 is 62 s. A line without a stamp belongs to the stamped line before it, so "world"
        // makes no cue of its own.
        QTest::newRow("a bracketed stamp and a continuation line")
            << u"[1:02] Hello\nworld"_s << u"text/plain"_s << QStringList{u"62000..- Hello world"_s};
        // With no stamp anywhere, each line that is not blank is its own cue, trimmed at both
        // ends, the carriage return included.
        QTest::newRow("untimed lines stay one cue each")
            << u"First line\n\n  Second line  \r\nThird"_s << QString()
            << QStringList{u"-..- First line"_s, u"-..- Second line"_s, u"-..- Third"_s};
        // The stamps at 5 s and 10 s share a paragraph. 60.5 s is 55.5 s after its start and
        // begins another.
        QTest::newRow("bare and parenthesised stamps make paragraphs")
            << u"00:00:05 Intro\n(00:00:10) Welcome\n00:01:00.5 Later"_s << QString()
            << QStringList{u"5000..- Intro Welcome"_s, u"60500..- Later"_s};
        // The stamp needs white space after it, and lines are trimmed: alone on its line it is text.
        QTest::newRow("a stamp alone on its line")
            << u"[0:05]\nHello"_s << QString() << QStringList{u"-..- [0:05]"_s, u"-..- Hello"_s};
        // The same prefix names a speaker in an SRT caption above; in plain text it stays part of
        // the text.
        QTest::newRow("no speakers in plain text") << u"HOST: hi"_s << QString() << QStringList{u"-..- HOST: hi"_s};

        // Closing a paragraph or a div ends a line just as a break does, other tags vanish and
        // runs of blanks shrink to one. Entities are not decoded, so "&amp;" is expected
        // unchanged.
        QTest::newRow("HTML paragraphs, breaks and entities left as they are")
            << u"<html><body><p><b>Ann:</b> Hello &amp; welcome</p><p>Second   paragraph<br/>with a break</p>"
               "<div>Third</div></body></html>"_s
            << u"text/html"_s
            << QStringList{u"-..- Ann: Hello &amp; welcome"_s, u"-..- Second paragraph"_s, u"-..- with a break"_s,
                           u"-..- Third"_s};
        // Once the tags are gone the plain text rules apply: "there" continues the line stamped 1
        // s, and the stamp at 40 s is 39 s later and stands alone.
        QTest::newRow("HTML with stamps, found by its first character")
            << u"<p>[00:00:01] Hello</p><p>there</p><p>[00:00:40] Later</p>"_s << QString()
            << QStringList{u"1000..- Hello there"_s, u"40000..- Later"_s};
        QTest::newRow("HTML tags in capitals")
            << u"<P>One<BR>Two</P>"_s << u"text/html"_s << QStringList{u"-..- One"_s, u"-..- Two"_s};

        // The result is an empty list, not one cue with an empty text, and a named type as in the
        // next row does not change that.
        QTest::newRow("nothing at all") << QString() << QString() << QStringList();
        QTest::newRow("only white space") << u" \n\t\r\n "_s << u"text/vtt"_s << QStringList();
    }
    void parsesEveryFormat()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QStringList, cues);
        QCOMPARE(render(parseTranscript(text, type)), cues);
    }

    void mergingKeepsAParagraphsFirstStartAndLastEnd()
    {
        using std::chrono::milliseconds;
        // The cues a, b and c start within 25 s of a and merge. The missing end of b does not
        // clear the one already known, so c brings it to 21000. The untimed e neither joins d nor
        // lets f join it.
        const QList<TranscriptCue> merged = TranscriptParser::_mergeAdjacent({
            TranscriptCue{milliseconds(0), milliseconds(2000), u"a"_s, std::nullopt},
            TranscriptCue{milliseconds(10'000), std::nullopt, u"b"_s, std::nullopt},
            TranscriptCue{milliseconds(20'000), milliseconds(21'000), u"c"_s, std::nullopt},
            // Measured from the paragraph's first start (0 s), not from the cue before (20 s).
            TranscriptCue{milliseconds(26'000), milliseconds(27'000), u"d"_s, std::nullopt},
            TranscriptCue{std::nullopt, std::nullopt, u"e"_s, std::nullopt},
            TranscriptCue{milliseconds(28'000), std::nullopt, u"f"_s, u""_s},
            TranscriptCue{milliseconds(29'000), std::nullopt, u"g"_s, std::nullopt},
        });
        // f has an empty speaker and g has none. These count as different, so the two stay apart
        // although only 1 s lies between them.
        QCOMPARE(render(merged), (QStringList{u"0..21000 a b c"_s, u"26000..27000 d"_s, u"-..- e"_s, u"28000..- [] f"_s,
                                              u"29000..- g"_s}));
    }

    // The matchers against the patterns they stand for, on a table of awkward texts and on generated ones.
    void matchersAgreeWithThePatterns_data()
    {
        // There is no column for the expected result: it is worked out from the regular
        // expressions while the test runs.
        QTest::addColumn<QStringList>("texts");
        // Many of these come in pairs that differ in one detail, such as a stamp with and without
        // the blank after it, or two speaker names of 30 and 31 characters.
        QTest::newRow("awkward") << QStringList{
            u"00:01.000 --> 00:02.000"_s,
            u"1:00:01.000-->1:00:02.0 x"_s,
            u"12:34:56.789 --> 12:34:56,7"_s,
            u"1:234.5 --> 0:00.0"_s,
            u"0:00.0000 --> 0:00.000"_s,
            u"00:00.000 \n\t--> \n 00:00.000"_s,
            u"00:00.000 ---> 00:00.000"_s,
            u"x00:00.000 --> 00:00:00.000y"_s,
            u"[1:02] Hello"_s,
            u"(1:02:03.45) a"_s,
            u"[1:02]Hello"_s,
            u"1:02:03 x"_s,
            u"123:45 x"_s,
            u"12:34:5 x"_s,
            u"1:02.1234 x"_s,
            u"[1:02.] x"_s,
            u"HOST: hi"_s,
            u"Dr. Jane-Doe_2: hi"_s,
            u"A23456789012345678901234567890: x"_s,
            u"A234567890123456789012345678901: x"_s,
            u"Ann:hi"_s,
            u"<v Ann>x"_s,
            u"<v.loud Ann Smith>x"_s,
            u"<v.a\tb>"_s,
            u"<v.a\tb\tc>"_s,
            u"<v.ab>"_s,
            u"<v  >"_s,
            u"<v<v Bob>"_s,
            u"<vx Ann>"_s,
            u"<v.x.y z>"_s,
            u"<<b>>"_s,
            u"<><a>"_s,
            u"<a"_s,
            u"<br>x</P >y</div class='a'><brown>"_s,
            u"<BR/><Br><bR  />"_s,
            u"</pre></DIV></d>"_s,
            u"12\n \n00:00:01,000 --> x"_s,
            u"12 \r\n00:00:01,000 -- > x"_s,
            u"1\n\n-->"_s,
            u"1 -->"_s,
            u"a \t\t b  \t c"_s,
        };
        // Each row has an alphabet made for one matcher and a seed of its own, but its strings go
        // through all the matchers, so each also meets texts that were made for the others.
        QTest::newRow("timing lines") << generated(u"0123456789:.,-> \t\nab"_s, 3000, 30, 1);
        QTest::newRow("leading stamps") << generated(u"0123456789:.,[]() \tx"_s, 3000, 16, 2);
        // Holds the first and last characters of the ranges A to Z, a to z and 0 to 9, and a
        // letter outside ASCII, where a hand-written character test is most likely to part from a
        // pattern.
        QTest::newRow("speakers") << generated(u"AZaz09_ .-:\t\n!é"_s, 3000, 40, 3);
        QTest::newRow("voices") << generated(u"<v.> \tabc\n"_s, 3000, 24, 4);
        // Letters come in both cases because the pattern for breaks is matched without regard to
        // case.
        QTest::newRow("tags and breaks") << generated(u"<>/bBrRpPdDiIvV x"_s, 3000, 24, 5);
        QTest::newRow("SRT starts") << generated(u"012 \r\n\t-->x"_s, 3000, 20, 6);
    }
    void matchersAgreeWithThePatterns()
    {
        QFETCH(QStringList, texts);
        // The patterns are compiled once here, ahead of the loop, as a generated row runs each of
        // them on 3000 texts.
        const QRegularExpression timing = pattern(TranscriptParser::kTimestampLinePattern);
        const QRegularExpression stamp = pattern(TranscriptParser::kLeadingStampPattern);
        const QRegularExpression speaker = pattern(TranscriptParser::kSpeakerPrefixPattern);
        const QRegularExpression voice = pattern(TranscriptParser::kVttVoicePattern);
        const QRegularExpression tag = pattern(TranscriptParser::kInlineTagPattern);
        const QRegularExpression srt = pattern(TranscriptParser::kSrtStartPattern);
        // The only pattern matched without regard to case. The matcher for breaks has to do the
        // same, for "<BR>" as for "<br>".
        const QRegularExpression html =
            pattern(TranscriptParser::kHtmlBreakPattern, QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression blanks(u"[ \t]+"_s);
        for (const QString &text : texts) {
            // Names the failing text in the message. Line breaks, tabs and letters outside ASCII
            // are percent-encoded so that they can be seen, while the listed punctuation stays
            // readable.
            const QByteArray where = "for " + text.toUtf8().toPercentEncoding(" <>:.,[]()-");
            QVERIFY2(TranscriptParser::_hasTimestampLine(text) == timing.match(text).hasMatch(), where);
            QVERIFY2(TranscriptParser::_srtStart(text) == srt.match(text).hasMatch(), where);
            // Both matchers take a text and return a PrefixMatch, so one loop body can check each
            // of them against its own pattern.
            for (const auto &[matcher, regex] : {std::pair{&TranscriptParser::_leadingStamp, &stamp},
                                                 std::pair{&TranscriptParser::_speakerPrefix, &speaker}}) {
                const QRegularExpressionMatch expected = regex->match(text);
                const std::optional<TranscriptParser::PrefixMatch> found = matcher(text);
                QVERIFY2(found.has_value() == expected.hasMatch(), where);
                // Reached only when matcher and pattern agree on whether there is a match; without
                // one there is no group or end to compare.
                if (found) {
                    QVERIFY2(found->group.toString() == expected.captured(1), where);
                    // Compares the position just past the whole match, not past the group. For
                    // "[1:02] Hello" the group can be right while the end is off by the bracket or
                    // the blank.
                    QVERIFY2(found->end == expected.capturedEnd(0), where);
                }
            }
            const QRegularExpressionMatch voiced = voice.match(text);
            const std::optional<QStringView> name = TranscriptParser::_vttVoice(text);
            QVERIFY2(name.has_value() == voiced.hasMatch(), where);
            if (name)
                QVERIFY2(name->toString() == voiced.captured(1), where);
            // The pattern works on a copy because QString::replace changes the string it is called
            // on. Putting in "#" and not an empty string shows how many tags were found and where.
            QVERIFY2(TranscriptParser::_replaceTags(text, u"#") == QString(text).replace(tag, u"#"_s), where);
            QVERIFY2(TranscriptParser::_replaceBreaks(text, u"\n") == QString(text).replace(html, u"\n"_s), where);
            // The pattern covers spaces and tabs only, so line breaks have to come through as they
            // are.
            QVERIFY2(TranscriptParser::_collapseBlanks(text) == QString(text).replace(blanks, u" "_s), where);
        }
    }
};

// Parsing needs no window system, so the test runs with a QCoreApplication alone.
QTEST_GUILESS_MAIN(TestTranscriptParser)
#include "tst_transcriptparser.moc"
