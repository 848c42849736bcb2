/*
 * Turns transcript text of several formats into a list of cues, and picks the preferred one among
 * several transcript references. Parsing tries JSON first, then timed cue blocks, then HTML
 * reduced to plain lines, and last plain text; JSON that cannot be read falls through to the later
 * readers instead of failing. Hand-written matchers over string views recognise stamps, speakers
 * and tags, and the views they return point into the text they were given, so that text must
 * outlive them. Neighbouring timed cues of one speaker are finally joined into paragraphs.
 */
#include "services/transcriptparser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace {

// The classes of the patterns: "\s" and "\d" are ASCII only, as in a regular expression without Unicode classes.
bool isPatternSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return isDigit(c) || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

// The character at `i`, or a NUL past either end, so that the matchers can look ahead without bounds checks.
QChar at(QStringView s, qsizetype i)
{
    return i >= 0 && i < s.size() ? s[i] : QChar();
}

bool digitsAt(QStringView s, qsizetype i, qsizetype count)
{
    for (qsizetype k = 0; k < count; ++k)
        if (!isDigit(at(s, i + k)))
            return false;
    return true;
}

bool isFractionMark(QChar c)
{
    return c == u'.' || c == u',';
}

qsizetype skipPatternSpace(QStringView s, qsizetype i)
{
    while (i < s.size() && isPatternSpace(s[i]))
        ++i;
    return i;
}

// "\d{1,2}:\d{2}[.,]\d" at `i`: all a timing line needs after its hours, since nothing follows the fraction.
bool minutesSecondsFractionAt(QStringView s, qsizetype i)
{
    for (qsizetype n = 1; n <= 2; ++n) {
        // A missing digit here rules out the longer form too, so nothing is lost by returning at
        // once.
        if (!digitsAt(s, i, n))
            return false;
        const qsizetype c = i + n;
        if (at(s, c) == u':' && digitsAt(s, c + 1, 2) && isFractionMark(at(s, c + 3)) && isDigit(at(s, c + 4)))
            return true;
    }
    return false;
}

// "(\d{1,2}:)?\d{1,2}:\d{2}[.,]\d{1,3}" beginning exactly at `i`.
bool endStampAt(QStringView s, qsizetype i)
{
    // Hours are tried with one digit, then two. When neither leads to a full stamp, the same
    // position is read again as minutes, so both "1:02:03.4" and "02:03.4" match.
    for (qsizetype h = 1; h <= 2; ++h) {
        if (!digitsAt(s, i, h))
            break;
        if (at(s, i + h) == u':' && minutesSecondsFractionAt(s, i + h + 1))
            return true;
    }
    return minutesSecondsFractionAt(s, i);
}

// "\d{1,2}:\d{2}[.,]\d{1,3}\s*" ending exactly at `end` (the hours of the first stamp never decide whether the
// line is a timing line: without them the rest still matches).
bool startStampEndsAt(QStringView s, qsizetype end)
{
    qsizetype r = end;
    while (r > 0 && isPatternSpace(s[r - 1]))
        --r;
    qsizetype fraction = 0;
    // Counting stops at four digits, enough to tell a run that is too long from one of one to
    // three.
    while (fraction <= 3 && r - fraction > 0 && isDigit(s[r - fraction - 1]))
        ++fraction;
    if (fraction < 1 || fraction > 3)
        return false;
    const qsizetype mark = r - fraction - 1;
    // In "01:02.500" the mark is the point, the two digits before it are the seconds, and one
    // minute digit before the colon is enough: a second one would not change the answer.
    return isFractionMark(at(s, mark)) && digitsAt(s, mark - 2, 2) && at(s, mark - 3) == u':' &&
           isDigit(at(s, mark - 4));
}

// The next `first` followed by `rest`, found with the single-character search (vectorised) rather than the general
// one, which hashes every position.
qsizetype indexOfPair(QStringView s, QChar first, QStringView rest, qsizetype from = 0)
{
    // The search resumes one character on, so in "--->" the arrow is found at the second hyphen.
    for (qsizetype at = s.indexOf(first, from); at >= 0; at = s.indexOf(first, at + 1))
        if (s.sliced(at + 1).startsWith(rest))
            return at;
    return -1;
}

qsizetype indexOfArrow(QStringView s, qsizetype from = 0)
{
    return indexOfPair(s, u'-', u"->", from);
}

// Text split at every `separator`, in place.
template <class F> void forEachPiece(QStringView s, QChar separator, F f)
{
    // The last piece is passed on even when it is empty: an empty text gives one empty piece, and
    // "a" with a separator after it gives two.
    qsizetype from = 0;
    for (;;) {
        const qsizetype next = s.indexOf(separator, from);
        if (next < 0) {
            f(s.sliced(from));
            return;
        }
        f(s.sliced(from, next - from));
        from = next + 1;
    }
}

// What a tag matcher says of a "<": where the tag it starts ends, or one of these.
constexpr qsizetype kNoTagHere = -1;
// No tag starts here or anywhere after (no ">" is left).
constexpr qsizetype kNoTagLeft = -2;

// Every tag replaced, `closeOf` telling for each "<" in turn where its tag ends.
template <class CloseOf> QString replaceTagsWhere(QStringView text, QStringView replacement, CloseOf closeOf)
{
    QString out;
    // `copied` is where the text not yet copied begins, `from` where the next search begins. They
    // part when a "<" is passed over, so that it reaches the output with the text around it.
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', from);
        if (open < 0)
            break;
        const qsizetype close = closeOf(open);
        if (close == kNoTagLeft)
            break;
        if (close == kNoTagHere) {
            from = open + 1;
            continue;
        }
        if (out.isEmpty())
            out.reserve(text.size());
        out += text.sliced(copied, open - copied);
        out += replacement;
        copied = from = close + 1;
    }
    // Still zero only if no tag was replaced, as the first replacement moves it past at least one
    // character.
    if (copied == 0)
        return text.toString();
    out += text.sliced(copied);
    return out;
}

// Blocks of text between runs of two or more line feeds.
template <class F> void forEachBlock(QStringView s, F f)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype run = indexOfPair(s, u'\n', u"\n", from);
        if (run < 0) {
            f(s.sliced(from));
            return;
        }
        f(s.sliced(from, run - from));
        from = run;
        // The whole run is swallowed, so three line feeds in a row make no extra block. A run at
        // the very start or end of the text still gives an empty block, for which `cueOfBlock`
        // answers none.
        while (from < s.size() && s[from] == u'\n')
            ++from;
    }
}

QString withoutCrLf(QStringView text)
{
    // The result owns its characters, so a caller must keep it alive while it reads views into it.
    // A carriage return without a line feed stays.
    QString out = text.toString();
    if (out.contains(u'\r'))
        out.replace(u"\r\n"_s, u"\n"_s);
    return out;
}

// A whole number as QStringView::toLongLong reads it; the common all-digits form without the general reader, which
// costs more than the rest of a cue.
std::optional<qlonglong> wholeNumber(QStringView text)
{
    // Eighteen digits always fit a signed 64-bit value, whose maximum has nineteen, so the sum
    // cannot overflow. Signs, longer numbers and empty text are left to the general reader.
    if (!text.isEmpty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), isDigit)) {
        qlonglong value = 0;
        for (const QChar c : text)
            value = value * 10 + (c.unicode() - u'0');
        return value;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

// A decimal number as QStringView::toDouble reads it (finite only), digits with an optional fraction read directly.
std::optional<double> decimalNumber(QStringView text)
{
    const qsizetype point = text.indexOf(u'.');
    // The length limit is that of the buffer below. A point at either end goes to the general
    // reader, as do signs, exponents and a second point; without any point the index is -1 and
    // passes both end tests.
    bool plain = !text.isEmpty() && text.size() <= 64 && point != 0 && point != text.size() - 1;
    for (qsizetype i = 0; plain && i < text.size(); ++i)
        plain = isDigit(text[i]) || i == point;
    if (plain) {
        char buffer[64];
        for (qsizetype i = 0; i < text.size(); ++i)
            buffer[i] = static_cast<char>(text[i].unicode());
        double value = 0;
        if (std::from_chars(buffer, buffer + text.size(), value).ec == std::errc())
            return value;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Seconds as a duration; none when they do not fit one.
std::optional<milliseconds> fromSeconds(double seconds)
{
    // Beyond 2^53 ms (285,000 years) a double no longer holds whole milliseconds.
    constexpr double kLimit = 9007199254740992.0;
    // The value is rounded and checked while still a double, because casting an infinite or
    // out-of-range double to an integer is undefined. 1.2346 s becomes 1235 ms.
    const double ms = std::round(seconds * 1000.0);
    if (!std::isfinite(ms) || std::abs(ms) > kLimit)
        return std::nullopt;
    return milliseconds(static_cast<qint64>(ms));
}

// Thrown from within the element loop to give up on the whole document at once; `_tryJson` catches
// it and answers none.
struct JsonUnreadable : std::runtime_error {
    JsonUnreadable() : std::runtime_error("not a JSON transcript") {}
};

// A member, or the fallback member when the first is absent or null.
QJsonValue memberOr(const QJsonObject &object, QLatin1StringView key, QLatin1StringView fallback)
{
    // An empty string or a zero counts as present, so an empty "body" is not replaced by "text".
    const QJsonValue value = object.value(key);
    return value.isNull() || value.isUndefined() ? object.value(fallback) : value;
}

QString jsonText(const QJsonValue &value)
{
    // Numbers, booleans and nested values become text too. Null and absent members give an empty
    // string, which makes `readJson` skip the element.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// Seconds as a number or a decimal text; none for anything else. Seconds too large for a duration make the whole
// document unreadable.
std::optional<milliseconds> jsonTime(const QJsonValue &value)
{
    double seconds = 0;
    if (value.isDouble()) {
        seconds = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        seconds = value.toString().toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    const std::optional<milliseconds> time = fromSeconds(seconds);
    if (!time)
        throw JsonUnreadable();
    return time;
}

std::optional<QList<TranscriptCue>> readJson(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QJsonArray elements;
    if (document.isObject()) {
        const QJsonValue segments = document.object().value("segments"_L1);
        if (!segments.isArray())
            return std::nullopt;
        elements = segments.toArray();
    } else if (document.isArray()) {
        elements = document.array();
    } else {
        return std::nullopt;
    }
    QList<TranscriptCue> cues;
    cues.reserve(elements.size());
    for (const QJsonValue element : std::as_const(elements)) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        TranscriptCue cue;
        cue.text = jsonText(memberOr(object, "body"_L1, "text"_L1)).trimmed();
        // Tested before the times and the speaker are read, so an element without text cannot make
        // the document unreadable through its other members.
        if (cue.text.isEmpty())
            continue;
        cue.start = jsonTime(memberOr(object, "startTime"_L1, "start"_L1));
        cue.end = jsonTime(memberOr(object, "endTime"_L1, "end"_L1));
        // A null or absent speaker leaves the cue without one; any other value that is not a
        // string rejects the whole document.
        const QJsonValue speaker = object.value("speaker"_L1);
        if (speaker.isString())
            cue.speaker = speaker.toString().trimmed();
        else if (!speaker.isNull() && !speaker.isUndefined())
            throw JsonUnreadable();
        cues.append(std::move(cue));
    }
    // No usable element counts as a failure, so that `parseTranscript` goes on to the other
    // formats instead of answering an empty transcript.
    if (cues.isEmpty())
        return std::nullopt;
    return TranscriptParser::_mergeAdjacent(std::move(cues));
}

// The first white-space-separated word.
QStringView firstWord(QStringView text)
{
    qsizetype end = 0;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    return text.first(end);
}

std::optional<TranscriptCue> cueOfBlock(QStringView block)
{
    std::optional<QStringView> timing;
    QString joined;
    bool firstLine = true;
    // Lines before the first timing line, such as a cue number, are dropped. Those after it are
    // joined with spaces into the text, even one that looks like a timing line itself.
    forEachPiece(block, u'\n', [&](QStringView line) {
        if (timing) {
            if (!firstLine)
                joined += u' ';
            joined += line;
            firstLine = false;
        } else if (TranscriptParser::_hasTimestampLine(line)) {
            timing = line;
        }
    });
    if (!timing)
        return std::nullopt;

    TranscriptCue cue;
    // The line was accepted by `_hasTimestampLine`, so it holds an arrow and the index is not
    // negative. A stamp that then fails to parse only leaves that time unset.
    const qsizetype arrow = indexOfArrow(*timing);
    cue.start = TranscriptParser::_parseStamp(timing->first(arrow).trimmed());
    QStringView second = timing->sliced(arrow + 3);
    if (const qsizetype next = indexOfArrow(second); next >= 0)
        second = second.first(next);
    // Only the first word is read, so settings after the stamp are ignored: "00:04.000
    // align:start" gives 4 s.
    cue.end = TranscriptParser::_parseStamp(firstWord(second.trimmed()));

    // The voice has to be read before the tags are removed, since the name stands inside the tag.
    if (const std::optional<QStringView> voice = TranscriptParser::_vttVoice(joined))
        cue.speaker = voice->trimmed().toString();
    QString cleaned = TranscriptParser::_replaceTags(joined, QStringView());
    // A voice tag wins over a name prefix, which then stays in the text. The prefix is sought
    // after the tags are gone, so "<i>Anna: hi" still gives the speaker "Anna".
    if (!cue.speaker) {
        if (const std::optional<TranscriptParser::PrefixMatch> prefix = TranscriptParser::_speakerPrefix(cleaned)) {
            // The matched group is a view into `cleaned`, so it must be copied before `cleaned` is
            // replaced on the next line.
            cue.speaker = prefix->group.toString();
            cleaned = cleaned.sliced(prefix->end);
        }
    }
    cue.text = cleaned.trimmed();
    if (cue.text.isEmpty())
        return std::nullopt;
    return cue;
}

} // namespace

bool TranscriptParser::_hasTimestampLine(QStringView subject)
{
    // Each arrow is tried as the centre of a timing: the stamp before it is matched backwards and
    // the one after it forwards, so other text on either side does not matter.
    for (qsizetype arrow = indexOfArrow(subject); arrow >= 0; arrow = indexOfArrow(subject, arrow + 1)) {
        if (startStampEndsAt(subject, arrow) && endStampAt(subject, skipPatternSpace(subject, arrow + 3)))
            return true;
    }
    return false;
}

std::optional<TranscriptParser::PrefixMatch> TranscriptParser::_leadingStamp(QStringView line)
{
    // The opening bracket is optional and need not pair with the closing one, but white space must
    // follow the stamp or its closing bracket. "[01:02] Hello" gives the group "01:02" and the end
    // 8, where "Hello" begins.
    const qsizetype open = at(line, 0) == u'[' || at(line, 0) == u'(' ? 1 : 0;
    // Tried in the order a backtracking matcher tries them, so that group 1 comes out the same: the longer
    // choice of every optional or counted part first.
    auto closing = [&](qsizetype groupEnd) -> std::optional<PrefixMatch> {
        const QChar c = at(line, groupEnd);
        qsizetype after = groupEnd;
        if ((c == u']' || c == u')') && isPatternSpace(at(line, groupEnd + 1)))
            after = groupEnd + 1;
        else if (!isPatternSpace(c))
            return std::nullopt;
        return PrefixMatch{line.sliced(open, groupEnd - open), skipPatternSpace(line, after)};
    };
    auto minutesOn = [&](qsizetype i) -> std::optional<PrefixMatch> {
        for (qsizetype m = 2; m >= 1; --m) {
            if (!digitsAt(line, i, m) || at(line, i + m) != u':' || !digitsAt(line, i + m + 1, 2))
                continue;
            const qsizetype seconds = i + m + 3;
            if (isFractionMark(at(line, seconds))) {
                for (qsizetype f = 3; f >= 1; --f)
                    if (digitsAt(line, seconds + 1, f))
                        if (auto match = closing(seconds + 1 + f))
                            return match;
            }
            if (auto match = closing(seconds))
                return match;
        }
        return std::nullopt;
    };
    // Hours come first, so "1:02:03 " is read whole. In "12:34 " the attempt with 12 as hours
    // finds no second colon, and the text is read again as minutes and seconds.
    for (qsizetype h = 2; h >= 1; --h)
        if (digitsAt(line, open, h) && at(line, open + h) == u':')
            if (auto match = minutesOn(open + h + 1))
                return match;
    return minutesOn(open);
}

std::optional<TranscriptParser::PrefixMatch> TranscriptParser::_speakerPrefix(QStringView text)
{
    const QChar first = at(text, 0);
    if (first.unicode() < u'A' || first.unicode() > u'Z')
        return std::nullopt;
    // The capital may be followed by at most thirty more characters before the colon. White space
    // is required after the colon, so "Chapter 12:30" does not make "Chapter 12" a speaker.
    qsizetype end = 1;
    while (end <= 30 && end < text.size() &&
           (isWordChar(text[end]) || text[end] == u' ' || text[end] == u'.' || text[end] == u'-'))
        ++end;
    if (at(text, end) != u':' || !isPatternSpace(at(text, end + 1)))
        return std::nullopt;
    return PrefixMatch{text.first(end), skipPatternSpace(text, end + 1)};
}

std::optional<QStringView> TranscriptParser::_vttVoice(QStringView text)
{
    // A tag ends at the first ">" after its "<v"; every candidate before that ">" shares it, so the searches for
    // it, for the next space and for the last white space before it are each done once per ">".
    qsizetype close = -1;
    // The first space after the current candidate; the text's end when there is none.
    qsizetype space = -1;
    qsizetype lastSpaceFor = -1;
    qsizetype lastSpace = -1;
    for (qsizetype open = indexOfPair(text, u'<', u"v"); open >= 0; open = indexOfPair(text, u'<', u"v", open + 1)) {
        // The character after "<v" decides: white space or a point makes a voice tag, while
        // "<video>" is passed over. "<v.loud Anna Lee>" has the class "loud" and gives "Anna Lee".
        const qsizetype k = open + 2;
        if (close < k) {
            close = text.indexOf(u'>', k);
            if (close < 0)
                return std::nullopt;
        }
        // This skips "<v>", which has no room for a name, and ensures that the character at `k`
        // exists and lies inside the tag.
        if (k >= close)
            continue;
        qsizetype blank = -1;
        if (isPatternSpace(text[k])) {
            blank = k;
        } else if (text[k] == u'.') {
            // The class part runs up to the first space; without one before ">", it gives back characters up to
            // the last other white space.
            if (space <= k) {
                space = text.indexOf(u' ', k + 1);
                if (space < 0)
                    space = text.size();
            }
            if (space < close) {
                blank = space;
            } else {
                if (lastSpaceFor != close) {
                    lastSpaceFor = close;
                    lastSpace = -1;
                    for (qsizetype i = close - 1; i > k; --i)
                        if (isPatternSpace(text[i])) {
                            lastSpace = i;
                            break;
                        }
                }
                // The remembered position may come from an earlier candidate and lie before this
                // one, so it is compared with the current `k`. If the earlier scan found nothing,
                // there is nothing here either, as this range is shorter.
                if (lastSpace > k)
                    blank = lastSpace;
            }
        }
        if (blank < 0)
            continue;
        // The skip cannot run past `close`, since ">" is not white space; at worst the name is
        // empty.
        const qsizetype name = skipPatternSpace(text, blank);
        return text.sliced(name, close - name);
    }
    return std::nullopt;
}

bool TranscriptParser::_srtStart(QStringView subject)
{
    qsizetype i = 0;
    while (i < subject.size() && isDigit(subject[i]))
        ++i;
    // The number must be the very first thing in the text, so callers pass it without leading
    // white space.
    if (i == 0)
        return false;
    // The line feed is the last one of the white space after the number; the line after it holds the arrow.
    qsizetype lineFeed = -1;
    while (i < subject.size() && isPatternSpace(subject[i])) {
        if (subject[i] == u'\n')
            lineFeed = i;
        ++i;
    }
    if (lineFeed < 0)
        return false;
    QStringView line = subject.sliced(lineFeed + 1);
    if (const qsizetype end = line.indexOf(u'\n'); end >= 0)
        line = line.first(end);
    // Only the arrow is required, so a first cue is recognised even when its stamps are in a form
    // that `_hasTimestampLine` refuses.
    return indexOfArrow(line) >= 0;
}

QString TranscriptParser::_replaceTags(QStringView text, QStringView replacement)
{
    return replaceTagsWhere(text, replacement, [text](qsizetype open) {
        const qsizetype close = text.indexOf(u'>', open + 1);
        // No ">" after this "<": no later "<" has one either.
        if (close < 0)
            return kNoTagLeft;
        // An empty "<>" is no tag and stays in the text. Otherwise the first ">" closes the tag
        // even across another "<": in "a < b <i>c" all from the first "<" to the ">" is replaced.
        return close == open + 1 ? kNoTagHere : close;
    });
}

QString TranscriptParser::_replaceBreaks(QStringView text, QStringView replacement)
{
    return replaceTagsWhere(text, replacement, [text](qsizetype open) {
        // ASCII letters only: no other character folds to these.
        auto is = [text](qsizetype i, char16_t lower) { return (at(text, i).unicode() | 0x20) == lower; };
        // The number of characters after "<" to step over before looking for the ">". Only the
        // start of the tag's name is compared, so "</pre>" breaks a line as "</p>" does.
        qsizetype name = 0;
        if (is(open + 1, u'b') && is(open + 2, u'r'))
            name = 2;
        else if (at(text, open + 1) == u'/' && is(open + 2, u'p'))
            name = 2;
        else if (at(text, open + 1) == u'/' && is(open + 2, u'd') && is(open + 3, u'i') && is(open + 4, u'v'))
            name = 4;
        if (name == 0)
            return kNoTagHere;
        const qsizetype close = text.indexOf(u'>', open + 1 + name);
        return close < 0 ? kNoTagLeft : close;
    });
}

QString TranscriptParser::_collapseBlanks(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool inBlank = false;
    for (const QChar c : text) {
        // Line feeds are not blanks here: they are copied and end a run, which keeps the lines
        // made by `_replaceBreaks` apart.
        const bool blank = c == u' ' || c == u'\t';
        if (blank && inBlank)
            continue;
        out += blank ? QChar(u' ') : c;
        inBlank = blank;
    }
    return out;
}

std::optional<milliseconds> TranscriptParser::_parseStamp(QStringView stamp)
{
    // Commas read as points; two or three parts between colons.
    const qsizetype first = stamp.indexOf(u':');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = stamp.indexOf(u':', first + 1);
    if (second >= 0 && stamp.indexOf(u':', second + 1) >= 0)
        return std::nullopt;
    const qsizetype last = second >= 0 ? second : first;
    QStringView secondsPart = stamp.sliced(last + 1);
    // Declared outside the branch because `secondsPart` becomes a view into it and is read further
    // down.
    QString dotted;
    if (secondsPart.contains(u',')) {
        dotted = secondsPart.toString().replace(u',', u'.');
        secondsPart = dotted;
    }
    const std::optional<double> seconds = decimalNumber(secondsPart);
    // A comma in a whole number makes it no number, as a point would.
    const std::optional<qlonglong> minutes =
        wholeNumber(second >= 0 ? stamp.sliced(first + 1, second - first - 1) : stamp.first(first));
    const std::optional<qlonglong> hours = second >= 0 ? wholeNumber(stamp.first(first)) : qlonglong(0);
    if (!seconds || !minutes || !hours)
        return std::nullopt;
    // The parts are not limited to 59, so "90:00" is 5400 s. "01:02:03,5" gives 3600 + 120 + 3.5 =
    // 3723.5 s, stored as 3723500 ms.
    return fromSeconds(static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 + *seconds);
}

bool TranscriptParser::_looksLikeSrt(QStringView trimmedText)
{
    // The first test looks only at the start of the text; the second may search all of it for a
    // timing, so it runs only when the first fails.
    return _srtStart(trimmedText) || _hasTimestampLine(trimmedText);
}

std::optional<QList<TranscriptCue>> TranscriptParser::_tryJson(const QString &text)
{
    try {
        return readJson(text);
    } catch (const JsonUnreadable &) {
        return std::nullopt;
    }
}

QList<TranscriptCue> TranscriptParser::_parseCueBlocks(QStringView text)
{
    // Line ends are unified first because blocks are split at adjacent line feeds, and in CRLF
    // text a carriage return stands between them.
    const QString unix = withoutCrLf(text);
    QList<TranscriptCue> cues;
    forEachBlock(unix, [&cues](QStringView block) {
        if (std::optional<TranscriptCue> cue = cueOfBlock(block))
            cues.append(std::move(*cue));
    });
    return _mergeAdjacent(std::move(cues));
}

QList<TranscriptCue> TranscriptParser::_plainCues(QStringView text)
{
    const QString unix = withoutCrLf(text);
    QList<TranscriptCue> cues;
    // Set by the first stamped line; from then on a line without a stamp continues the last cue
    // instead of starting its own. "Intro", "[00:05] Hi", "there" give "Intro" without a time and
    // "Hi there" at 5 s.
    bool stamped = false;
    forEachPiece(unix, u'\n', [&](QStringView raw) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty())
            return;
        if (const std::optional<PrefixMatch> stamp = _leadingStamp(line)) {
            stamped = true;
            const QStringView rest = line.sliced(stamp->end).trimmed();
            if (!rest.isEmpty())
                cues.append(TranscriptCue{_parseStamp(stamp->group), std::nullopt, rest.toString(), std::nullopt});
        } else if (stamped && !cues.isEmpty()) {
            cues.last().text += u' ';
            cues.last().text += line;
        } else {
            cues.append(TranscriptCue{std::nullopt, std::nullopt, line.toString(), std::nullopt});
        }
    });
    // Merging needs a start on both cues, so without any stamp it would change nothing and is left
    // out.
    return stamped ? _mergeAdjacent(std::move(cues)) : cues;
}

QString TranscriptParser::_stripHtml(QStringView text)
{
    // Breaks must be replaced first: the next step turns every remaining tag into a space, which
    // would run their lines together. "Hello<br>big <b>world</b>" keeps "Hello" and "big world" on
    // two lines.
    const QString broken = _replaceBreaks(text, u"\n");
    const QString untagged = _replaceTags(broken, u" ");
    return _collapseBlanks(untagged);
}

QList<TranscriptCue> TranscriptParser::_mergeAdjacent(QList<TranscriptCue> cues)
{
    QList<TranscriptCue> out;
    out.reserve(cues.size());
    for (TranscriptCue &cue : cues) {
        if (!out.isEmpty()) {
            TranscriptCue &last = out.last();
            // The merged cue keeps its first start, so the span is measured from the beginning of
            // the paragraph and not from the previous cue, which stops a long speech from growing
            // into one cue. Two cues without a speaker count as the same speaker, a cue without a
            // start is never joined, and one that starts earlier than the paragraph is joined, as
            // the difference is negative.
            if (last.speaker == cue.speaker && last.start && cue.start && *cue.start - *last.start < kParagraphSpan) {
                // A cue without an end leaves the paragraph with the end it already had.
                if (cue.end)
                    last.end = cue.end;
                last.text += u' ';
                last.text += cue.text;
                continue;
            }
        }
        out.append(std::move(cue));
    }
    return out;
}

QList<TranscriptCue> parseTranscript(const QString &text, const QString &type)
{
    const QString t = type.toLower();
    qsizetype lead = 0;
    while (lead < text.size() && text[lead].isSpace())
        ++lead;
    // Used only to recognise the format; the readers below get the whole text.
    const QStringView s = QStringView(text).sliced(lead);

    // The opening bracket is only a hint: a plain transcript beginning "[00:05] Hello" is tried
    // here, fails as JSON and goes on to the checks below.
    if (t.contains("json"_L1) || s.startsWith(u'{') || s.startsWith(u'[')) {
        if (std::optional<QList<TranscriptCue>> cues = TranscriptParser::_tryJson(text))
            return std::move(*cues);
    }
    // From here on the choice is final, even if the chosen reader finds no cue.
    if (t.contains("vtt"_L1) || s.startsWith(u"WEBVTT") || t.contains("srt"_L1) || t.contains("subrip"_L1) ||
        TranscriptParser::_looksLikeSrt(s))
        return TranscriptParser::_parseCueBlocks(text);
    // Checked after the cue formats, so text declared as HTML that contains a timing line is read
    // as cue blocks.
    if (t.contains("html"_L1) || s.startsWith(u'<'))
        return TranscriptParser::_plainCues(TranscriptParser::_stripHtml(text));
    return TranscriptParser::_plainCues(text);
}

std::optional<TranscriptRef> pickTranscript(const QList<TranscriptRef> &refs)
{
    // The lowest rank wins. A type that is not recognised ranks 3, ahead of HTML at 4.
    auto rank = [](const TranscriptRef &ref) {
        const QString t = ref.type.toLower();
        if (t.contains("json"_L1))
            return 0;
        if (t.contains("vtt"_L1))
            return 1;
        if (t.contains("srt"_L1) || t.contains("subrip"_L1))
            return 2;
        if (t.contains("html"_L1))
            return 4;
        return 3;
    };
    std::optional<TranscriptRef> best;
    int bestRank = 0;
    for (const TranscriptRef &ref : refs) {
        const int r = rank(ref);
        // The strict comparison keeps the earliest of equally ranked references; an empty list
        // gives none.
        if (!best || r < bestRank) {
            best = ref;
            bestRank = r;
        }
    }
    return best;
}

} // namespace mirelune
