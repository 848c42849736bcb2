/*
 * Turns the bytes of a PLS, M3U or XSPF playlist into a bounded list of addresses to play, and
 * tells which kind a playlist is. parsePlaylist refuses oversized data and picks the parser; each
 * parser hands its raw locations to an EntryList, which resolves them through entryUrl, drops
 * those that may not be played and stops at the limit. The playlist's own address is passed all
 * the way down, because it decides both how relative entries resolve and whether local files are
 * allowed. Finding the kind and spotting HLS are separate steps that the parsers do not repeat, so
 * a caller takes them first.
 */
#include "services/playlistfile.h"

#include "core/apperror.h"
#include "core/stationtext.h"

#include <QDir>
#include <QStringConverter>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <map>

namespace mirelune {

namespace {

// Compared as plain text and never fetched.
const QString kXspfNamespace = QStringLiteral("http://xspf.org/ns/0/");

QString kindName(PlaylistKind kind)
{
    switch (kind) {
    case PlaylistKind::pls:
        return QStringLiteral("a PLS playlist");
    case PlaylistKind::m3u:
        return QStringLiteral("an M3U playlist");
    case PlaylistKind::xspf:
        return QStringLiteral("an XSPF playlist");
    }
    return {};
}

// Marked noreturn because parsePlaylist ends in this call without returning a value.
[[noreturn]] void throwNotKind(PlaylistKind kind, const QUrl &base)
{
    throw AppError(QStringLiteral("%1 is not %2.").arg(playlistSubject(base), kindName(kind)));
}

// Text of a playlist without XML: UTF-16/32 when a byte order mark says so, else UTF-8 when valid, else the
// Windows-1252 that older tools write, decoded as station titles are.
QString decodePlaylistText(const QByteArray &data)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data);
    if (marked && *marked != QStringConverter::Utf8) {
        QStringDecoder decoder(*marked);
        return decoder.decode(data);
    }
    // The mark is cut off so that it cannot stay glued to the first line and hide a header such as
    // "[playlist]".
    const QByteArrayView bom("\xEF\xBB\xBF");
    return decodeStationText(data.startsWith(bom) ? QByteArrayView(data).sliced(bom.size()) : QByteArrayView(data));
}

QStringList textLines(QString text)
{
    // Pairs go first; otherwise each "\r\n" would turn into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

// RFC 3986 scheme characters. A single letter is a Windows drive ("C:\Music"), not a scheme.
bool startsWithScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Below 2 covers no colon (-1), a leading colon (0) and a drive letter (1).
    if (colon < 2 || !text.at(0).isLetter())
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = text.at(i);
        // A space or slash before the colon means a file name: "My Song: live.mp3" is no scheme
        // and is read as a path.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('+') && c != QLatin1Char('-') &&
            c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// The last gate for an address. The host of a file URL needs its own test, since toLocalFile()
// turns a foreign host into "//host/path", which also starts with a slash.
bool playable(const QUrl &url, bool localBase)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // A playlist from the network must never make the program open files of this machine.
    if (scheme == QLatin1String("file"))
        return localBase && (url.host().isEmpty() || url.host() == QLatin1String("localhost")) &&
               url.toLocalFile().startsWith(QLatin1Char('/'));
    return false;
}

// The address an entry names, or none when it is not one the program may play.
std::optional<QUrl> entryUrl(const QString &raw, const QUrl &base)
{
    const QString text = raw.trimmed();
    // The length is that of the entry as written; resolving it against the base may make the
    // address longer.
    if (text.isEmpty() || text.size() > kMaxPlaylistUrlLength)
        return std::nullopt;
    // A Windows path ("C:\Music\a.mp3") names no file on this machine.
    if (text.size() >= 3 && text.at(0).isLetter() && text.at(1) == QLatin1Char(':') &&
        (text.at(2) == QLatin1Char('\\') || text.at(2) == QLatin1Char('/')))
        return std::nullopt;
    const bool localBase = base.isLocalFile();
    QUrl url;
    if (startsWithScheme(text)) {
        url = QUrl(text, QUrl::TolerantMode);
        // Has to come before playable(), which accepts http and https but knows nothing of icy.
        url.setScheme(streamScheme(url.scheme()));
    } else if (localBase) {
        // A path, not a URL reference: file names may hold '#', '?' or '%'.
        QString path = text;
        if (!path.startsWith(QLatin1Char('/'))) {
            const QString basePath = base.toLocalFile();
            // Keeps the base up to and including its last slash: "../b.mp3" in
            // "/music/lists/a.m3u" becomes "/music/lists/../b.mp3", which cleanPath shortens to
            // "/music/b.mp3".
            path = basePath.left(basePath.lastIndexOf(QLatin1Char('/')) + 1) + path;
        }
        url = QUrl::fromLocalFile(QDir::cleanPath(path));
    } else if (base.isValid() && !base.isRelative()) {
        const QUrl reference(text, QUrl::TolerantMode);
        if (!reference.isValid())
            return std::nullopt;
        // Usual URL rules: for a playlist at "/x/a.m3u", "b.mp3" leads to "/x/b.mp3" and "/c.mp3"
        // to "/c.mp3" on the same host.
        url = base.resolved(reference);
    } else {
        return std::nullopt;
    }
    // Checked on the finished address, so absolute, local and resolved entries all pass the same
    // test.
    if (!playable(url, localBase))
        return std::nullopt;
    return url;
}

// Gathers accepted entries in the order they are added. Rejected locations take up no place, so
// the limit counts playable entries only.
class EntryList {
public:
    explicit EntryList(const QUrl &base) : m_base(base) {}

    // False once the list is full, so a caller can stop reading.
    bool add(const QString &location, const QString &title)
    {
        if (full())
            return false;
        if (const std::optional<QUrl> url = entryUrl(location, m_base))
            m_entries.append(PlaylistEntry{*url, title.trimmed()});
        // Tells whether there is room left, not whether this location was taken: a rejected one
        // still gives true.
        return !full();
    }
    bool full() const { return m_entries.size() >= kMaxPlaylistEntries; }

    // Moves the list out, so it is the last call on the object. An empty result is an error, which
    // spares the parsers a check of their own.
    QList<PlaylistEntry> take()
    {
        if (m_entries.isEmpty())
            throw AppError(
                QStringLiteral("%1 lists no stream or file that can be played.").arg(playlistSubject(m_base)));
        return std::move(m_entries);
    }

private:
    QUrl m_base;
    QList<PlaylistEntry> m_entries;
};

// The number in "File12" or "title12"; none for other keys.
std::optional<int> numberedKey(const QString &key, QLatin1String prefix)
{
    // Keys must already be in lower case, like the prefix. "file12" gives 12, while a bare "file",
    // "file-1" and "filename" give none.
    if (!key.startsWith(prefix) || key.size() == prefix.size())
        return std::nullopt;
    bool ok = false;
    const int n = key.sliced(prefix.size()).toInt(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

QList<PlaylistEntry> parsePls(const QByteArray &data, const QUrl &base)
{
    // By number, whatever the order of the lines; NumberOfEntries is often wrong and is not read.
    std::map<int, QString> files;
    std::map<int, QString> titles;
    bool sawHeader = false;
    QString section;
    const QStringList lines = textLines(decodePlaylistText(data));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            // Both brackets are there, so the length is at least 2. "[]" leaves the section empty,
            // which counts as being outside any section.
            section = t.sliced(1, t.size() - 2).trimmed().toLower();
            sawHeader = sawHeader || section == QLatin1String("playlist");
            continue;
        }
        // Lines before the first section header are read too, so a file that lacks its header
        // still works.
        if (!section.isEmpty() && section != QLatin1String("playlist"))
            continue;
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = t.first(eq).trimmed().toLower();
        // Only the first '=' splits the line, so an address with its own '=' in the query stays
        // whole.
        const QString value = t.sliced(eq + 1).trimmed();
        // When a number is repeated, the last line with it wins.
        if (const auto n = numberedKey(key, QLatin1String("file")))
            files[*n] = value;
        else if (const auto m = numberedKey(key, QLatin1String("title")))
            titles[*m] = value;
    }
    // Numbered files make up for a missing header. A header without files passes here and fails in
    // take(), with the message that nothing can be played.
    if (!sawHeader && files.empty())
        throwNotKind(PlaylistKind::pls, base);
    EntryList entries(base);
    // The map runs in numeric order, so 2 comes before 10, and gaps in the numbering do no harm.
    for (const auto &[n, location] : files) {
        const auto title = titles.find(n);
        if (!entries.add(location, title == titles.end() ? QString() : title->second))
            break;
    }
    return entries.take();
}

// The title after the duration and attributes of "#EXTINF:-1 tvg-logo="a,b.png",Title": the first comma
// outside quotes ends them.
QString extinfTitle(QStringView info)
{
    bool quoted = false;
    for (qsizetype i = 0; i < info.size(); ++i) {
        if (info.at(i) == QLatin1Char('"'))
            quoted = !quoted;
        else if (info.at(i) == QLatin1Char(',') && !quoted)
            return info.sliced(i + 1).trimmed().toString();
    }
    // No comma outside quotes, or a quote that is never closed, gives no title.
    return {};
}

QList<PlaylistEntry> parseM3u(const QByteArray &data, const QUrl &base)
{
    const QString text = decodePlaylistText(data);
    // Tested after decoding: UTF-16 text is full of zero bytes that are gone by now, so a zero
    // that is left points to binary data.
    if (text.contains(QChar(0)))
        throwNotKind(PlaylistKind::m3u, base);
    const QStringList lines = textLines(text);
    EntryList entries(base);
    QString title;
    bool first = true;
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.isEmpty())
            continue;
        // A web page or another kind of playlist served under an M3U name.
        if (first &&
            (t.startsWith(QLatin1Char('<')) || t.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0))
            throwNotKind(PlaylistKind::m3u, base);
        first = false;
        if (t.startsWith(QLatin1Char('#'))) {
            if (t.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive))
                title = extinfTitle(QStringView(t).sliced(8));
            // Other directives leave the title alone, so it survives a line between "#EXTINF" and
            // its address.
            continue;
        }
        if (!entries.add(t, title))
            break;
        // Cleared after a rejected address too, or its title would pass to the next entry.
        title.clear();
    }
    return entries.take();
}

// Reads the document as a stream, straight into the entry list, so read() works once per object.
class XspfReader {
public:
    XspfReader(const QByteArray &data, const QUrl &base) : m_xml(data), m_base(base), m_entries(base) {}

    QList<PlaylistEntry> read()
    {
        // Goes token by token up to the root element, because readNextStartElement() would step
        // over a document type declaration without a word.
        while (!m_xml.atEnd() && !m_xml.isStartElement()) {
            if (m_xml.readNext() != QXmlStreamReader::DTD)
                continue;
            // A web page ("<!DOCTYPE html>") under a playlist's name.
            if (m_xml.dtdName() != QLatin1String("playlist"))
                throwNotKind(PlaylistKind::xspf, m_base);
            // Entities declared in a DTD could expand without bound; a playlist never needs one.
            throw AppError(QStringLiteral("%1 was not opened because it contains a document type declaration, "
                                          "which XSPF playlists do not use.")
                               .arg(playlistSubject(m_base)));
        }
        // Text that fails before any element is some other kind of file, not a broken playlist.
        if (m_xml.hasError() || !m_xml.isStartElement() || m_xml.name() != QLatin1String("playlist") ||
            (m_xml.namespaceUri() != kXspfNamespace && !m_xml.namespaceUri().isEmpty()))
            throwNotKind(PlaylistKind::xspf, m_base);
        // Copied, since the view does not outlast the next read. The root may have no namespace;
        // isOurs() then expects none on the inner elements either, and elements of extension
        // namespaces are passed over.
        m_namespace = m_xml.namespaceUri().toString();
        while (!m_entries.full() && m_xml.readNextStartElement()) {
            // Each branch has to consume its whole element. Otherwise the next
            // readNextStartElement() would go into its children, or meet its end tag and finish
            // the loop early.
            if (isOurs(u"trackList"))
                readTrackList();
            else
                m_xml.skipCurrentElement();
        }
        // A full list stops in the middle of the document, and what follows is then neither read
        // nor checked.
        if (!m_entries.full()) {
            // The rest of the document must be well formed too.
            while (!m_xml.atEnd())
                m_xml.readNext();
            checkWellFormed();
        }
        return m_entries.take();
    }

private:
    bool isOurs(QStringView name) const { return m_xml.name() == name && m_xml.namespaceUri() == m_namespace; }

    // readNextStartElement() returns false both at an end tag and on broken XML; calling this
    // after a loop tells the two apart.
    void checkWellFormed() const
    {
        if (m_xml.hasError())
            throw AppError(QStringLiteral("%1 is not a valid XSPF playlist: the XML is broken at line %2.")
                               .arg(playlistSubject(m_base), QString::number(m_xml.lineNumber())));
    }

    void readTrackList()
    {
        while (!m_entries.full() && m_xml.readNextStartElement()) {
            if (isOurs(u"track"))
                readTrack();
            else
                m_xml.skipCurrentElement();
        }
        checkWellFormed();
    }

    void readTrack()
    {
        QStringList locations;
        QString title;
        QString creator;
        while (m_xml.readNextStartElement()) {
            // Child elements are skipped because the default behaviour would raise an error on
            // markup inside the text.
            if (isOurs(u"location"))
                locations.append(m_xml.readElementText(QXmlStreamReader::SkipChildElements));
            else if (isOurs(u"title"))
                title = m_xml.readElementText(QXmlStreamReader::SkipChildElements).simplified();
            else if (isOurs(u"creator"))
                creator = m_xml.readElementText(QXmlStreamReader::SkipChildElements).simplified();
            else
                m_xml.skipCurrentElement();
        }
        // A break inside one track fails the whole playlist, even when earlier tracks were read.
        checkWellFormed();
        // Creator "A" and title "B" show as "A - B"; with one missing the other stands alone, and
        // with both missing the text is empty.
        const QString shown = !creator.isEmpty() && !title.isEmpty() ? creator + QStringLiteral(" - ") + title
                              : title.isEmpty()                      ? creator
                                                                     : title;
        // Further locations are other addresses of the same track: the first one that can be played stands.
        for (const QString &location : std::as_const(locations)) {
            // Tried here first because add() does not say whether it took a location.
            if (entryUrl(location, m_base)) {
                m_entries.add(location, shown);
                break;
            }
        }
    }

    QXmlStreamReader m_xml;
    QUrl m_base;
    QString m_namespace;
    EntryList m_entries;
};

bool isHlsTag(QStringView tag)
{
    static const QStringList tags = {
        QStringLiteral("#EXT-X-TARGETDURATION"),
        QStringLiteral("#EXT-X-MEDIA-SEQUENCE"),
        QStringLiteral("#EXT-X-STREAM-INF"),
        QStringLiteral("#EXT-X-I-FRAME-STREAM-INF"),
        QStringLiteral("#EXT-X-MEDIA"),
        QStringLiteral("#EXT-X-PLAYLIST-TYPE"),
        QStringLiteral("#EXT-X-ENDLIST"),
        QStringLiteral("#EXT-X-KEY"),
        QStringLiteral("#EXT-X-MAP"),
        QStringLiteral("#EXT-X-VERSION"),
        QStringLiteral("#EXT-X-DISCONTINUITY-SEQUENCE"),
        QStringLiteral("#EXT-X-PART-INF"),
        QStringLiteral("#EXT-X-SERVER-CONTROL"),
        QStringLiteral("#EXT-X-INDEPENDENT-SEGMENTS"),
        QStringLiteral("#EXT-X-PROGRAM-DATE-TIME"),
    };
    // Whole names are compared, case included, so an unlisted "#EXT-X-" tag does not make a
    // station list into a stream.
    return tags.contains(tag);
}

} // namespace

std::optional<PlaylistKind> playlistKindFor(const QUrl &url, const QString &contentType)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A known extension wins over the content type. An unknown one, as in "listen.php", falls
    // through to it.
    if (dot >= 0) {
        const QString extension = name.sliced(dot + 1).toLower();
        if (extension == QLatin1String("pls"))
            return PlaylistKind::pls;
        if (extension == QLatin1String("m3u") || extension == QLatin1String("m3u8"))
            return PlaylistKind::m3u;
        if (extension == QLatin1String("xspf"))
            return PlaylistKind::xspf;
    }
    // Drops parameters: "audio/x-mpegurl; charset=utf-8" becomes "audio/x-mpegurl".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type == QLatin1String("audio/x-scpls"))
        return PlaylistKind::pls;
    if (type == QLatin1String("audio/x-mpegurl") || type == QLatin1String("audio/mpegurl") ||
        type == QLatin1String("application/vnd.apple.mpegurl") || type == QLatin1String("application/x-mpegurl"))
        return PlaylistKind::m3u;
    if (type == QLatin1String("application/xspf+xml"))
        return PlaylistKind::xspf;
    return std::nullopt;
}

std::optional<PlaylistKind> sniffPlaylistKind(const QByteArray &data)
{
    QByteArrayView start(data);
    // Only the first 4096 bytes are searched, so a root element after a longer prolog is not
    // found.
    start = start.first(std::min<qsizetype>(start.size(), 4096));
    // The mark goes before the trim, which removes whitespace only and would stop at it. UTF-16
    // text matches nothing below.
    if (start.startsWith("\xEF\xBB\xBF"))
        start = start.sliced(3);
    start = start.trimmed();
    const auto startsWith = [&start](QByteArrayView prefix) {
        return start.size() >= prefix.size() && start.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
    };
    if (startsWith("[playlist]"))
        return PlaylistKind::pls;
    if (startsWith("#EXTM3U"))
        return PlaylistKind::m3u;
    // An XML declaration alone could open any document, so the element must show up as well.
    if (startsWith("<playlist") || (startsWith("<?xml") && start.contains("<playlist")))
        return PlaylistKind::xspf;
    return std::nullopt;
}

bool isHlsPlaylist(const QByteArray &data)
{
    const QStringList lines = textLines(decodePlaylistText(data));
    for (const QString &line : lines) {
        const QStringView t = QStringView(line).trimmed();
        if (!t.startsWith(QLatin1String("#EXT-X-")))
            continue;
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        // "#EXT-X-VERSION:3" is looked up as "#EXT-X-VERSION"; a tag without a colon is taken
        // whole. One match is enough.
        if (isHlsTag(colon < 0 ? t : t.first(colon)))
            return true;
    }
    return false;
}

QList<PlaylistEntry> parsePlaylist(const QByteArray &data, PlaylistKind kind, const QUrl &base)
{
    // Comes before any decoding, so oversized data costs no further work. Exactly 1 MiB still
    // passes.
    if (data.size() > kMaxPlaylistBytes)
        throw AppError(QStringLiteral("%1 is too large for a playlist (over 1 MiB).").arg(playlistSubject(base)));
    switch (kind) {
    case PlaylistKind::pls:
        return parsePls(data, base);
    case PlaylistKind::m3u:
        return parseM3u(data, base);
    case PlaylistKind::xspf:
        return XspfReader(data, base).read();
    }
    // Reached only by a value outside the enum, as each case above returns.
    throwNotKind(kind, base);
}

QString streamScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    // Shoutcast's own schemes for plain and TLS streams.
    if (lower == QLatin1String("icy"))
        return QStringLiteral("http");
    if (lower == QLatin1String("icyx"))
        return QStringLiteral("https");
    // Other schemes pass through in lower case; refusing them is left to the caller.
    return lower;
}

QString playlistSubject(const QUrl &url)
{
    QString name = url.fileName();
    // The file name is empty when the path ends in a slash, as a bare server address does.
    if (name.isEmpty())
        name = url.host();
    if (name.isEmpty())
        return QStringLiteral("This file");
    return QStringLiteral("“%1”").arg(name);
}

} // namespace mirelune
