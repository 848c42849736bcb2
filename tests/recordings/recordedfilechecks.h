#pragma once

// Checks of a recorded file from outside the recorder: ffprobe and ffmpeg say whether it decodes and how long it
// lasts, and a page reader whether an Ogg file is whole.
#include "services/oggpagesplitter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <map>

namespace recordingstest {

using namespace Qt::Literals::StringLiterals;

struct Probe {
    QString codec;
    double seconds = 0;
    QString error;
};

// Sums the packet durations (so no estimate from the bit rate) and decodes the whole file.
inline Probe probe(const QString &path)
{
    Probe result;
    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"a:0"_s, u"-show_entries"_s,
                                 u"stream=codec_name:packet=duration_time"_s, u"-of"_s, u"json"_s, path});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) {
        result.error = u"ffprobe: "_s + QString::fromUtf8(ffprobe.readAllStandardError());
        return result;
    }
    const QJsonObject json = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonArray streams = json.value(u"streams"_s).toArray();
    if (streams.size() != 1) {
        result.error = u"not one audio stream"_s;
        return result;
    }
    result.codec = streams.first().toObject().value(u"codec_name"_s).toString();
    for (const QJsonValue &packet : json.value(u"packets"_s).toArray())
        result.seconds += packet.toObject().value(u"duration_time"_s).toString().toDouble();
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-i"_s, path, u"-f"_s, u"null"_s, u"-"_s});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        result.error = u"ffmpeg could not decode it: "_s + QString::fromUtf8(ffmpeg.readAllStandardError());
    return result;
}

// Empty when the file is a well-formed Ogg stream on its own: only whole pages with good checksums, beginning with
// a beginning-of-stream page, page numbers running on from 0 in every logical stream.
inline QString oggProblems(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"cannot read"_s;
    const QByteArray bytes = file.readAll();
    mirelune::OggPageSplitter splitter;
    const QList<mirelune::OggPage> pages = splitter.add(bytes);
    if (splitter.crcFailures() || splitter.skippedBytes() || splitter.pendingBytes())
        return u"damaged: %1 checksum failures, %2 skipped, %3 left over"_s.arg(splitter.crcFailures())
            .arg(splitter.skippedBytes())
            .arg(splitter.pendingBytes());
    if (pages.isEmpty() || !pages.first().beginsStream())
        return u"does not begin a stream"_s;
    std::map<quint32, quint32> next;
    for (const mirelune::OggPage &page : pages) {
        if (page.beginsStream()) {
            if (next.count(page.serial) || page.sequence != 0)
                return u"stream %1 begins twice or not at page 0"_s.arg(page.serial);
        } else if (!next.count(page.serial) || next[page.serial] != page.sequence) {
            return u"page %1 of stream %2 out of order"_s.arg(page.sequence).arg(page.serial);
        }
        next[page.serial] = page.sequence + 1;
    }
    return {};
}

} // namespace recordingstest
