/*
 * Records a network audio stream into one file per title. begin() reads the response headers,
 * consume() separates ICY metadata from audio, and _write() picks the cut points before _sinkAdd()
 * hands bytes to the current segment. A segment grows under a ".part" name until _closeAndReport()
 * gives it a JSON sidecar and its final name, or deletes it as too short. Endings run through
 * stop(), which writing and splitting can reach from inside, so callers recheck m_stopped and
 * m_writeFailed after such steps. recoverStaged() collects finished pairs left in a folder.
 */
#include "services/streamrecorderservice.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/logging.h"
#include "net/streamconnection.h"
#include "services/audioframesync.h"
#include "services/filesegmentsink.h"
#include "services/icyparser.h"
#include "services/oggtags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// recoverStaged() searches for these suffixes, so a change to either leaves files from earlier
// runs unnoticed.
const QString kPartSuffix = u".part"_s;
const QString kSidecarSuffix = u".json"_s;

void log(const QString &line)
{
    qCInfo(lcRecordings).noquote() << line;
}

} // namespace

StreamRecorderService::StreamRecorderService(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    // Unset options get real defaults here, so the rest of the class uses the factory and the
    // clock without null checks.
    if (!m_options.sinkFactory)
        m_options.sinkFactory = []() { return std::make_unique<FileSegmentSink>(); };
    if (!m_options.clock)
        m_options.clock = std::make_shared<SystemClock>();
}

StreamRecorderService::~StreamRecorderService()
{
    // Finishes the open segment, so the callbacks can still run during destruction; whatever they
    // capture must outlive this object.
    stop();
}

// Makes a file name part in two passes: drop everything but ASCII letters, digits, "_", "-" and
// whitespace, then turn each run of whitespace into one "_". "Rock & Roll (Live)" becomes
// "rock_roll_live"; the dropped "&" leaves two spaces, which the second pass merges. A title
// without such characters gives an empty string, and the timestamp in finalPath() still tells the
// files apart.
QString StreamRecorderService::_sanitize(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool word = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        // \s without Unicode mode: space, tab, line feed, vertical tab, form feed, carriage return.
        const bool space = u == u' ' || (u >= 0x09 && u <= 0x0D);
        if (word || space || u == u'-')
            kept.append(space ? u' ' : c);
    }
    QString out;
    out.reserve(kept.size());
    bool inSpace = false;
    for (const QChar c : kept) {
        if (c == u' ') {
            if (!inSpace)
                out.append(u'_');
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    return out.toLower();
}

// Matches by substring, so "AAC+" gives "aac" and "OPUS" gives "ogg". An empty or unknown codec
// falls back to "mp3".
QString StreamRecorderService::_fileExtension(const QString &codec)
{
    const QString c = codec.toLower();
    if (c.contains(u"aac"_s) || c.contains(u"mp4"_s))
        return u"aac"_s;
    if (c.contains(u"ogg"_s) || c.contains(u"vorbis"_s) || c.contains(u"opus"_s))
        return u"ogg"_s;
    if (c.contains(u"flac"_s))
        return u"flac"_s;
    if (c.contains(u"wma"_s))
        return u"wma"_s;
    return u"mp3"_s;
}

QString StreamRecorderService::sidecarPath(const QString &segmentPath)
{
    return segmentPath + kSidecarSuffix;
}

void StreamRecorderService::start(const QUrl &url)
{
    m_stopped = false;
    // The earlier connection goes first, so its late signals cannot feed the new recording.
    dropConnection();
    m_connection = new StreamConnection(this);
    connect(m_connection, &StreamConnection::responseReceived, this, [this]() {
        if (!begin(m_connection->header("content-type"), m_connection->header("icy-metaint")))
            return;
        Q_EMIT responseReceived();
    });
    connect(m_connection, &StreamConnection::bodyData, this, [this](const QByteArray &chunk) { consume(chunk); });
    connect(m_connection, &StreamConnection::finished, this, [this]() { stop(); });
    connect(m_connection, &StreamConnection::failed, this, [this](const QString &error) {
        log((m_begun ? u"StreamRecorder: stream error: "_s : u"StreamRecorder: connect error: "_s) + error);
        stop();
    });
    // Asks the server to mix song titles into the audio; its "icy-metaint" answer then says how
    // many audio bytes lie between two metadata blocks.
    m_connection->open(url, {{QByteArrayLiteral("Icy-MetaData"), QByteArrayLiteral("1")}});
}

bool StreamRecorderService::begin(const QByteArray &contentType, const QByteArray &metaint)
{
    if (m_stopped)
        return false;
    // Keeps only the type itself: "audio/mpeg; charset=utf-8" becomes "audio/mpeg".
    m_mediaType = QString::fromLatin1(contentType.split(';').first().trimmed());
    if (m_mediaType.toLower().contains(u"ogg"_s)) {
        // A type such as "application/ogg" settles the container now; otherwise _write() decides
        // from the first bytes.
        m_splitter.emplace();
        m_sniffed = true;
    }
    // Null and empty differ here: null selects the path without metadata, while an empty value
    // fails to parse and ends the recording.
    if (metaint.isNull()) {
        log(u"StreamRecorder: no ICY metadata, recording single file"_s);
        m_metaint = 0;
    } else {
        bool ok = false;
        const qint64 value = metaint.trimmed().toLongLong(&ok);
        // 0 would make every byte a length byte; neither it nor an absurd interval is a stream server's choice.
        if (!ok || value <= 0 || value > kMaxMetaint) {
            log(u"StreamRecorder: connect error: invalid icy-metaint "_s + QString::fromLatin1(metaint.left(32)));
            stop();
            return false;
        }
        m_metaint = value;
    }
    // From here on consume() accepts bytes, and a connection failure is logged as a stream error.
    m_begun = true;
    return _openNewFile(u"stream"_s, false);
}

// Walks a repeating layout: m_metaint audio bytes, one length byte, then length times 16 bytes of
// metadata. With an interval of 16000 and a length byte of 3, 16000 audio bytes are followed by 48
// bytes of metadata; a length of 0 goes straight back to audio. Position and partial data are kept
// in members, because a chunk may end anywhere in this layout.
void StreamRecorderService::consume(QByteArrayView chunk)
{
    if (m_stopped || !m_begun)
        return;
    if (m_metaint <= 0) {
        _write(chunk);
        return;
    }
    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype pos = 0;
    while (pos < size && !m_stopped && !m_writeFailed) {
        if (m_inMeta) {
            const qsizetype take = std::min<qsizetype>(m_metaLength - m_meta.size(), size - pos);
            m_meta.append(data + pos, take);
            pos += take;
            if (m_meta.size() == m_metaLength) {
                m_inMeta = false;
                if (const std::optional<QString> title = IcyParser::parseTitle(m_meta))
                    _onTitle(*title);
            }
        } else if (m_audioCount < m_metaint) {
            // Stops at the nearest of three limits: the next length byte, the end of the chunk, or
            // a full block. With 15900 of 16000 bytes counted and 500 left in the chunk, at most
            // 100 are taken, so metadata never enters the audio.
            const qsizetype take = std::min({m_metaint - m_audioCount, size - pos, kAudioBlockBytes - m_audio.size()});
            m_audio.append(data + pos, take);
            m_audioCount += take;
            pos += take;
            if (m_audio.size() >= kAudioBlockBytes)
                _flushBuffer();
        } else {
            // The cast matters where char is signed: a byte of 0x90 must give 144 * 16 = 2304, not
            // a negative length.
            m_metaLength = static_cast<unsigned char>(data[pos]) * 16;
            ++pos;
            m_audioCount = 0;
            if (m_metaLength > 0) {
                m_inMeta = true;
                m_meta.clear();
            }
        }
    }
}

void StreamRecorderService::_onTitle(const QString &title)
{
    if (title == m_current.title)
        return;
    // Audio buffered before the title belongs to the old song, so it is written out first.
    _flushBuffer();
    if (m_stopped || m_writeFailed)
        return;
    // The flush may have carried out a cut that was still pending for this same title; a second
    // cut would split the song.
    if (title == m_current.title) {
        m_pendingTitle.reset();
        return;
    }
    // MP3 and AAC are cut where the next frame begins, Ogg at the next page, other audio at once.
    if (m_splitter || AudioFrameSync::forCodec(m_options.codec) != AudioFrameSync::Format::none)
        m_pendingTitle = title;
    else
        _splitFile(title, false);
}

void StreamRecorderService::_flushBuffer()
{
    if (m_audio.isEmpty())
        return;
    // Emptied before the write, because a failing write can come back here through stop() and must
    // not find the same block again.
    const QByteArray block = std::exchange(m_audio, {});
    m_audio.reserve(kAudioBlockBytes);
    _write(block);
}

void StreamRecorderService::_write(QByteArrayView bytes)
{
    if (!m_sniffed) {
        m_sniffed = true;
        if (bytes.size() >= 4 && bytes.first(4) == "OggS")
            m_splitter.emplace();
    }
    if (!m_splitter) {
        // The bytes before the frame start finish the old file and the rest opens the new one:
        // with a cut at 300, bytes 0 to 299 stay with the old song.
        if (m_pendingTitle) {
            // Without a frame start in this block (not MP3 or AAC after all), the cut is where the block begins.
            const qsizetype cut = std::max<qsizetype>(
                0, AudioFrameSync::findFrameStart(bytes, AudioFrameSync::forCodec(m_options.codec)));
            _sinkAdd(bytes.first(cut));
            if (m_stopped || m_writeFailed)
                return;
            _splitFile(*std::exchange(m_pendingTitle, std::nullopt), false);
            bytes = bytes.sliced(cut);
        }
        _sinkAdd(bytes);
        return;
    }
    for (const OggPage &page : m_splitter->add(bytes)) {
        if (m_stopped || m_writeFailed)
            return;
        if (page.startsChain) {
            // The next song: its chain brings its own headers and names the file once its comments are read.
            m_pendingTitle.reset();
            _splitFile(u"stream"_s, false);
            m_fileOwnsChain = true;
        } else if (m_pendingTitle && m_splitter->headersComplete()) {
            // A title change inside a chain waits for the complete header set, because the new
            // file starts with a copy of it and Ogg audio cannot be decoded without its headers.
            _splitFile(*std::exchange(m_pendingTitle, std::nullopt), true);
            m_fileOwnsChain = false;
        }
        if (m_stopped || m_writeFailed)
            return;
        // Must come before the page is written: _noteChainPage() recognises the first page of the
        // first file by a byte count of 0.
        _noteChainPage(page);
        _sinkAdd(page.bytes);
    }
}

// Gathers the header pages of a chain and, at the first page that is not a header, reads the title
// from their comments. The title is applied only if the current file began with that chain; a file
// cut by an ICY title keeps that title. Only the name used on closing changes, as the ".part" path
// was fixed at opening.
void StreamRecorderService::_noteChainPage(const OggPage &page)
{
    if (page.header && page.beginsStream() && (page.startsChain || !m_collectingChain)) {
        m_collectingChain = true;
        m_chainHeaders = page.bytes;
        // The first file names itself after the chain it starts with; later ones are marked at their split.
        if (m_filesOpened == 1 && m_current.bytes == 0)
            m_fileOwnsChain = true;
        return;
    }
    if (!m_collectingChain)
        return;
    if (page.header) {
        // Limits the gathered copy, not the recording: pages beyond the limit still reach the file
        // through _sinkAdd().
        if (m_chainHeaders.size() < OggPageSplitter::kMaxHeaderSetBytes)
            m_chainHeaders.append(page.bytes);
        return;
    }
    m_collectingChain = false;
    const std::optional<OggTags> tags = OggTags::fromHeaderPages(std::exchange(m_chainHeaders, {}));
    if (!m_fileOwnsChain || !tags || tags->streamTitle().isEmpty())
        return;
    m_current.title = tags->streamTitle();
    // A further report for a segment already announced, now with the path its new title leads to.
    if (onSegmentStarted)
        onSegmentStarted(finalPath(m_current), m_current.title);
}

void StreamRecorderService::_sinkAdd(QByteArrayView bytes)
{
    if (!m_current.open || m_writeFailed || bytes.isEmpty())
        return;
    if (!m_current.sink->write(bytes)) {
        failWrite(m_current.sink->errorString(), m_current.sink->outOfSpace());
        return;
    }
    m_current.bytes += bytes.size();
    // The total runs on across segments, while m_current.bytes starts again with each file.
    m_total += bytes.size();
    if (onBytes)
        onBytes(m_total);
}

// Listeners hear of the new segment before the old one is reported complete. The old segment is
// moved out first, so a stop() caused by a failed opening does not see it and it is closed exactly
// once, here.
void StreamRecorderService::_splitFile(const QString &title, bool replayHeaders)
{
    // The next file is open before the last one is closed; a failure to open it still keeps the last one.
    Segment previous = std::exchange(m_current, Segment{});
    _openNewFile(title, replayHeaders);
    _closeAndReport(std::move(previous));
}

bool StreamRecorderService::_openNewFile(const QString &title, bool replayHeaders)
{
    m_current = Segment{};
    m_current.title = title;
    m_current.startedAt = m_options.clock->now();
    // Title and start time have to be set by now, since both are part of the name.
    m_current.partPath = finalPath(m_current) + kPartSuffix;
    if (!QDir().mkpath(m_options.outputDir)) {
        failWrite(u"Cannot create "_s + m_options.outputDir, false);
        return false;
    }
    m_current.sink = m_options.sinkFactory();
    if (!m_current.sink->open(m_current.partPath)) {
        // Read before m_current is replaced, as that destroys the sink holding the error.
        const QString error = m_current.sink->errorString();
        const bool full = m_current.sink->outOfSpace();
        m_current = Segment{};
        failWrite(error, full);
        return false;
    }
    m_current.open = true;
    ++m_filesOpened;
    if (replayHeaders && m_filesOpened > 1 && m_splitter && !m_splitter->headerBytes().isEmpty()) {
        const QByteArray headers = m_splitter->headerBytes();
        // The segment already counts as open, so the stop() inside failWrite() closes it and, with
        // 0 bytes counted, deletes it.
        if (!m_current.sink->write(headers)) {
            failWrite(m_current.sink->errorString(), m_current.sink->outOfSpace());
            return false;
        }
        // Counted for the file size but not in m_total, because these bytes were replayed and not
        // received again.
        m_current.bytes += headers.size();
    }
    if (onSegmentStarted)
        onSegmentStarted(finalPath(m_current), title);
    return true;
}

QString StreamRecorderService::finalPath(const Segment &segment) const
{
    return m_options.outputDir + u'/' + _sanitize(m_options.stationName) + u'_' + _sanitize(segment.title) + u'_' +
           QString::number(segment.startedAt.toMSecsSinceEpoch()) + u'.' + _fileExtension(m_options.codec);
}

// Takes the segment by value and works in a fixed order: finish the sink, drop slivers, write the
// sidecar, rename the audio, report. An unopened segment is ignored, so passing an empty one is
// fine. An error while finishing is only logged, and the audio is kept.
void StreamRecorderService::_closeAndReport(Segment segment)
{
    if (!segment.open)
        return;
    if (!segment.sink->finish())
        log(u"StreamRecorder: error closing file: "_s + segment.sink->errorString());
    segment.sink.reset();
    const QDateTime now = m_options.clock->now();
    const qint64 spanMs = segment.startedAt.isValid() ? segment.startedAt.msecsTo(now) : 0;
    // Short pieces arise when titles change in quick succession or the recording stops just after
    // a cut; they are deleted without a report.
    if (segment.bytes < 1 || spanMs < std::chrono::milliseconds(kShortestSegment).count()) {
        if (QFile::exists(segment.partPath) && !QFile::remove(segment.partPath))
            log(u"StreamRecorder: error deleting sliver: "_s + segment.partPath);
        return;
    }
    Recording recording;
    recording.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = finalPath(segment);
    recording.filePath = path;
    recording.stationName = m_options.stationName;
    recording.stationuuid = m_options.stationuuid;
    recording.codec = m_options.codec;
    recording.bitrate = m_options.bitrate;
    recording.trackTitle = segment.title;
    recording.streamContentType = m_mediaType;
    recording.startedAt = segment.startedAt.isValid() ? segment.startedAt : now;
    recording.endedAt = now;
    recording.fileSize = segment.bytes;
    recording.source = RecordingSource::stream;
    // The record goes to disk before the file gets its final name: a finished file is never without it.
    QSaveFile sidecar(sidecarPath(path));
    if (!sidecar.open(QIODevice::WriteOnly) || sidecar.write(recording.toJsonText()) < 0 || !sidecar.commit()) {
        log(u"StreamRecorder: error closing file: "_s + sidecar.errorString());
        QFile::remove(segment.partPath);
        return;
    }
    // QFile::rename() does not overwrite, so a file already under the final name has to go first.
    QFile::remove(path);
    if (!QFile::rename(segment.partPath, path)) {
        log(u"StreamRecorder: error closing file: cannot rename "_s + segment.partPath);
        // Without its audio the sidecar would describe nothing. The ".part" file stays until
        // recoverStaged() removes it.
        QFile::remove(sidecarPath(path));
        return;
    }
    FileSegmentSink::syncDirectory(m_options.outputDir);
    if (onSegmentComplete)
        onSegmentComplete(recording);
}

// Only the first failure counts. Normally stop() runs to its end before the notice goes out; if
// the failure came from the flush inside stop(), the inner call returns at once and the notice
// precedes the stopped() signal.
void StreamRecorderService::failWrite(const QString &error, bool outOfSpace)
{
    if (m_writeFailed)
        return;
    m_writeFailed = true;
    log(u"StreamRecorder: write error: "_s + error);
    const QString notice = outOfSpace ? u"Recording stopped: the disk is full. What was recorded so far is kept."_s
                                      : u"Recording stopped: the recording could not be written ("_s + error + u")."_s;
    // What reached the file stays; a partial audio block that did not is dropped with the rest.
    m_audio.clear();
    stop();
    if (onWriteFailure)
        onWriteFailure(notice);
}

void StreamRecorderService::stop()
{
    if (m_stopped || m_stopping)
        return;
    // The rest of the audio block still goes out; a write failure on the way ends up here again and returns.
    m_stopping = true;
    // Has to run before m_stopped is set, since _write() skips Ogg pages and pending cuts once
    // that flag is up.
    _flushBuffer();
    m_stopped = true;
    m_stopping = false;
    // m_current is emptied before the callbacks run, so nothing they call can close the segment
    // twice.
    _closeAndReport(std::exchange(m_current, Segment{}));
    dropConnection();
    Q_EMIT stopped();
}

// Often runs inside one of the connection's own signals, so the object is deleted later from the
// event loop and not here. The member is cleared first, which makes a nested call return at once.
void StreamRecorderService::dropConnection()
{
    if (!m_connection)
        return;
    StreamConnection *connection = std::exchange(m_connection, nullptr);
    connection->close();
    connection->disconnect(this);
    connection->deleteLater();
}

// Deletes unfinished segments, then returns the recordings whose sidecar and audio are both
// present. Run it only while no recorder writes to this folder: the ".part" file of a running
// segment matches the pattern too. "radio_song_1700000000000.mp3.part" is removed, "notes.part"
// stays.
QList<Recording> StreamRecorderService::recoverStaged(const QString &outputDir)
{
    QList<Recording> found;
    const QDir dir(outputDir);
    if (!dir.exists())
        return found;
    // The folder may hold the user's own files too: only what this recorder writes is touched. An unfinished
    // segment may end inside a frame or a page: it goes.
    static const QRegularExpression unfinished(uR"(^[\w-]*_\d+\.[a-z0-9]+\.part$)"_s);
    for (const QString &name : dir.entryList({u"*"_s + kPartSuffix}, QDir::Files))
        if (unfinished.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    for (const QString &name : dir.entryList({u"*"_s + kSidecarSuffix}, QDir::Files)) {
        const QString sidecar = dir.filePath(name);
        const QString segment = sidecar.chopped(kSidecarSuffix.size());
        QFile file(sidecar);
        std::optional<Recording> recording;
        if (file.open(QIODevice::ReadOnly)) {
            // A JSON file that does not decode as a recording may belong to the user, so it is
            // skipped and left in place.
            try {
                recording = Recording::fromJson(json::parseObject(file.readAll()));
            } catch (...) {
                recording.reset();
            }
        }
        file.close();
        // Compares file names only, so a folder that was moved as a whole is still recognised.
        if (!recording || recording->source != RecordingSource::stream || !recording->filePath ||
            QFileInfo(*recording->filePath).fileName() != QFileInfo(segment).fileName())
            continue;
        // The sidecar is written before the rename, so an interruption between the two leaves it
        // alone; it then describes audio that no longer exists.
        if (!QFile::exists(segment)) {
            QFile::remove(sidecar);
            continue;
        }
        // Replaces the stored path, which may point to the folder's earlier place.
        recording->filePath = segment;
        found.append(*recording);
    }
    return found;
}

} // namespace mirelune
