#pragma once

#include "models/transcriptcue.h"
#include "models/transcriptref.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace mirelune {

// Turns a transcript document into cues whatever its format: JSON segments, WebVTT, SRT, HTML or plain text,
// with short caption cues merged into paragraphs. `type` is the ref's type (a MIME type or format name, may be
// empty); the text itself decides where the type says nothing. Never throws: a document that one reader cannot
// read falls through to the next, and malformed lines are skipped or kept as untimed text.
QList<TranscriptCue> parseTranscript(const QString &text, const QString &type);

// The transcript to show of those an episode offers: JSON first, then WebVTT, SRT, plain text and HTML, the
// earlier of two of the same kind; none for an empty list.
std::optional<TranscriptRef> pickTranscript(const QList<TranscriptRef> &refs);

// The steps parseTranscript takes, open to tests and the fuzz target.
//
// The patterns below are the definition of what the readers recognise. They are matched by hand rather than with
// a regular expression engine, in one pass each, so that no document (a megabyte of "<" without ">", say) makes
// parsing slow; the fuzz target checks the hand matchers against these patterns.
class TranscriptParser {
public:
    // The timing line of a WebVTT or SRT cue, searched anywhere in a line.
    static constexpr const char *kTimestampLinePattern =
        R"((\d{1,2}:)?\d{1,2}:\d{2}[.,]\d{1,3}\s*-->\s*(\d{1,2}:)?\d{1,2}:\d{2}[.,]\d{1,3})";
    // A time stamp at the start of a plain-text line; group 1 is the stamp.
    static constexpr const char *kLeadingStampPattern = R"(^[\[(]?((\d{1,2}:)?\d{1,2}:\d{2}([.,]\d{1,3})?)[\])]?\s+)";
    // A capitalised name, a colon and white space at the start of a text; group 1 is the name.
    static constexpr const char *kSpeakerPrefixPattern = R"(^([A-Z][\w .\-]{0,30}):\s+)";
    // A WebVTT voice tag; group 1 is the voice.
    static constexpr const char *kVttVoicePattern = R"(<v(?:\.[^ >]*)?\s+([^>]*)>)";
    static constexpr const char *kInlineTagPattern = R"(<[^>]+>)";
    // A numbered SRT cue at the very start of the text.
    static constexpr const char *kSrtStartPattern = R"(^\d+\s*\r?\n[^\n]*-->)";
    // Line-ending HTML tags, matched without regard to case.
    static constexpr const char *kHtmlBreakPattern = R"(<(br|/p|/div)[^>]*>)";

    // Where a pattern anchored at the start matched: its end, and its group 1.
    struct PrefixMatch {
        QStringView group;
        qsizetype end = 0;
    };

    static bool _hasTimestampLine(QStringView subject);
    static std::optional<PrefixMatch> _leadingStamp(QStringView line);
    static std::optional<PrefixMatch> _speakerPrefix(QStringView text);
    // Group 1 of the first voice tag.
    static std::optional<QStringView> _vttVoice(QStringView text);
    static bool _srtStart(QStringView subject);
    // Every markup tag replaced by `replacement`.
    static QString _replaceTags(QStringView text, QStringView replacement);
    // Every line-ending tag replaced by `replacement`.
    static QString _replaceBreaks(QStringView text, QStringView replacement);
    // Runs of spaces and tabs as one space.
    static QString _collapseBlanks(QStringView text);

    // "[h:]m:ss[.fff]" with "," or "." before the fraction; none for anything else.
    static std::optional<std::chrono::milliseconds> _parseStamp(QStringView stamp);
    static bool _looksLikeSrt(QStringView trimmedText);
    // None when the text is not a JSON transcript or gives no cue.
    static std::optional<QList<TranscriptCue>> _tryJson(const QString &text);
    static QList<TranscriptCue> _parseCueBlocks(QStringView text);
    static QList<TranscriptCue> _plainCues(QStringView text);
    static QString _stripHtml(QStringView text);
    // Consecutive cues of one speaker starting less than 25 s after the paragraph's first start become one.
    static QList<TranscriptCue> _mergeAdjacent(QList<TranscriptCue> cues);

    // Paragraphs begin anew once a cue starts this long after the paragraph's first start.
    static constexpr std::chrono::milliseconds kParagraphSpan{25'000};
};

} // namespace mirelune
