// libFuzzer target for the transcript readers. The first byte picks the transcript type the backend named (none,
// or one for each reader), the rest is the document as UTF-8. Besides crashes, sanitizer findings and slow units
// it checks what every result must hold, and holds the hand-written matchers against the patterns they stand for
// on the same text.
#include "services/transcriptparser.h"
#include "services/transcripttimeline.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace mirelune;

namespace {

const std::array<const char *, 8> kTypes{"",          "application/json", "text/vtt", "application/srt",
                                         "text/html", "text/plain",       "subrip",   "application/x-subrip"};

// The regular expressions backtrack, some of them quadratically on long texts: they only check short ones.
constexpr qsizetype kMatcherCheckLength = 400;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

const QRegularExpression &regex(const char *pattern, bool caseless = false)
{
    // One compiled expression per pattern for the whole run.
    static QHash<const char *, QRegularExpression> compiled;
    auto found = compiled.find(pattern);
    if (found == compiled.end())
        found = compiled.insert(pattern, QRegularExpression(QString::fromLatin1(pattern),
                                                            caseless ? QRegularExpression::CaseInsensitiveOption
                                                                     : QRegularExpression::NoPatternOption));
    return *found;
}

void checkPrefix(const std::optional<TranscriptParser::PrefixMatch> &found, const QRegularExpressionMatch &expected)
{
    check(found.has_value() == expected.hasMatch());
    if (found)
        check(found->group == expected.capturedView(1) && found->end == expected.capturedEnd(0));
}

// The stamp parser as first written, on QString pieces: the fast readers of whole and decimal numbers must read
// what Qt's readers read.
std::optional<std::chrono::milliseconds> referenceStamp(QStringView stamp)
{
    const QStringList parts = stamp.toString().replace(QLatin1Char(','), QLatin1Char('.')).split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    bool ok = false;
    const double seconds = parts.last().toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    const qlonglong minutes = parts.at(parts.size() - 2).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    qlonglong hours = 0;
    if (parts.size() == 3) {
        hours = parts.first().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    const double ms =
        std::round((static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 + seconds) * 1000.0);
    if (!std::isfinite(ms) || std::abs(ms) > 9007199254740992.0)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<qint64>(ms));
}

void checkStamps(const QString &text)
{
    for (const QStringView word : QStringView(text).split(QLatin1Char(' ')))
        if (word.size() <= 40)
            check(TranscriptParser::_parseStamp(word) == referenceStamp(word));
}

void checkMatchers(const QString &text)
{
    using P = TranscriptParser;
    check(P::_hasTimestampLine(text) == regex(P::kTimestampLinePattern).match(text).hasMatch());
    check(P::_srtStart(text) == regex(P::kSrtStartPattern).match(text).hasMatch());
    checkPrefix(P::_leadingStamp(text), regex(P::kLeadingStampPattern).match(text));
    checkPrefix(P::_speakerPrefix(text), regex(P::kSpeakerPrefixPattern).match(text));
    const QRegularExpressionMatch voice = regex(P::kVttVoicePattern).match(text);
    const std::optional<QStringView> name = P::_vttVoice(text);
    check(name.has_value() == voice.hasMatch());
    if (name)
        check(*name == voice.capturedView(1));
    check(P::_replaceTags(text, u"#") == QString(text).replace(regex(P::kInlineTagPattern), QStringLiteral("#")));
    check(P::_replaceBreaks(text, u"\n") ==
          QString(text).replace(regex(P::kHtmlBreakPattern, true), QStringLiteral("\n")));
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    check(P::_collapseBlanks(text) == QString(text).replace(blanks, QStringLiteral(" ")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString type = QString::fromLatin1(kTypes[data[0] % kTypes.size()]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    const QList<TranscriptCue> cues = parseTranscript(text, type);
    for (const TranscriptCue &cue : cues) {
        check(!cue.text.isEmpty());
        check(cue.text == cue.text.trimmed());
    }
    // The search and the scan it stands for agree at every start and just before it.
    const TranscriptTimeline timeline(cues);
    for (const TranscriptCue &cue : cues) {
        if (!cue.start)
            continue;
        for (const std::chrono::milliseconds at : {*cue.start, *cue.start - std::chrono::milliseconds(1)})
            check(timeline.activeIndex(at) == TranscriptTimeline::scanActiveIndex(cues, at));
    }
    check(pickTranscript({}) == std::nullopt);

    if (text.size() <= kMatcherCheckLength) {
        checkMatchers(text);
        checkStamps(text);
    }
    return 0;
}
