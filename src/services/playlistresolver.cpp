#include "services/playlistresolver.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/logging.h"
#include "net/httpclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace mirelune {

namespace {

using Entries = QList<PlaylistEntry>;

QString tooLargeMessage(const QUrl &url)
{
    return QStringLiteral("%1 is too large for a playlist (over 1 MiB).").arg(playlistSubject(url));
}

// What a user typed or passed: an http(s) address or a local file.
QUrl addressOf(const QString &argument)
{
    const QString text = argument.trimmed();
    if (text.isEmpty())
        throw AppError(QStringLiteral("No stream address or file was given."));
    if (!text.contains(QLatin1String("://")) && !text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
    QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") && !url.toLocalFile().isEmpty())
        return QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
    url.setScheme(streamScheme(scheme));
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
        !url.host().isEmpty())
        return url;
    throw AppError(QStringLiteral("“%1” is not an address that can be played. Give an http or https address, or "
                                  "an audio or playlist file.")
                       .arg(text));
}

// A local file must be there and readable before anything is played from it.
void checkLocalFile(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError(QStringLiteral("The file “%1” does not exist.").arg(QDir::toNativeSeparators(path)));
    if (info.isDir())
        throw AppError(QStringLiteral("“%1” is a folder, not a stream or playlist file.").arg(info.fileName()));
    if (!info.isReadable())
        throw AppError(QStringLiteral("The file “%1” cannot be read: permission denied.").arg(info.fileName()));
}

bool isM3u8(const QUrl &url)
{
    return url.fileName().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

// The kind of playlist to load and expand from an address; none for one that is played as it is (a remote
// .m3u8 is HLS, which the player reads itself).
std::optional<PlaylistKind> expandableKind(const QUrl &url)
{
    if (!url.isLocalFile() && isM3u8(url))
        return std::nullopt;
    return playlistKindFor(url);
}

QByteArray readLocalPlaylist(const QUrl &url)
{
    checkLocalFile(url);
    QFile file(url.toLocalFile());
    // The size first, so a huge file is refused without reading it.
    if (file.size() > kMaxPlaylistBytes)
        throw AppError(tooLargeMessage(url));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("%1 could not be opened: %2.").arg(playlistSubject(url), file.errorString()));
    // A special file may report no size and still run on.
    QByteArray data = file.read(kMaxPlaylistBytes + 1);
    if (data.size() > kMaxPlaylistBytes)
        throw AppError(tooLargeMessage(url));
    return data;
}

QString statusText(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("401 (Unauthorized)");
    case 403:
        return QStringLiteral("403 (Forbidden)");
    case 404:
        return QStringLiteral("404 (Not Found)");
    case 410:
        return QStringLiteral("410 (Gone)");
    case 429:
        return QStringLiteral("429 (Too Many Requests)");
    case 500:
        return QStringLiteral("500 (Internal Server Error)");
    case 502:
        return QStringLiteral("502 (Bad Gateway)");
    case 503:
        return QStringLiteral("503 (Service Unavailable)");
    case 504:
        return QStringLiteral("504 (Gateway Timeout)");
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        // Left are redirects from https to plain http and to addresses that are not http(s) at all.
        return QStringLiteral("%1 (a redirect to an address that is not followed)").arg(status);
    default:
        return QString::number(status);
    }
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect the client did not follow leads, when the resolver follows it itself: from one plain-http host
// to another, as station servers hand out their playlists. The client follows redirects within a server and to
// https; a step down from https to plain http, or to anything but http, stays unfollowed.
std::optional<QUrl> plainRedirect(const HttpResponse &response)
{
    const std::optional<QString> location = response.headers.value(u"Location");
    if (!isRedirect(response.status) || !location)
        return std::nullopt;
    QUrl target = response.url.resolved(QUrl(*location, QUrl::TolerantMode));
    if (!target.isValid() || target.host().isEmpty() || response.url.scheme().toLower() != QLatin1String("http") ||
        target.scheme().toLower() != QLatin1String("http"))
        return std::nullopt;
    // Nothing that could identify the user goes along to the other host.
    target.setUserInfo(QString());
    return target;
}

// The playlist at `url`, following redirects to other plain-http hosts, all within one time limit.
QCoro::Task<HttpResponse> fetchPlaylist(std::shared_ptr<HttpClient> client, std::shared_ptr<Clock> clock, QUrl url)
{
    const QString failed = playlistSubject(url) + QStringLiteral(" could not be loaded: ");
    const QString tooSlow =
        QStringLiteral("the server did not answer within %1 seconds.").arg(PlaylistResolver::kFetchTimeout.count());
    const QDateTime deadline =
        clock->now().addMSecs(std::chrono::milliseconds(PlaylistResolver::kFetchTimeout).count());
    QUrl target = url;
    HttpResponse response;
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        request.url = target;
        request.timeout = PlaylistResolver::kFetchTimeout;
        if (hop > 0) {
            const qint64 left = clock->now().msecsTo(deadline);
            if (left <= 0)
                throw AppError(failed + tooSlow);
            request.timeout = std::chrono::milliseconds(left);
        }
        request.maxBodyBytes = kMaxPlaylistBytes;
        request.headers.set(QStringLiteral("Accept"),
                            QStringLiteral("audio/x-scpls, audio/x-mpegurl, application/xspf+xml, */*;q=0.5"));
        try {
            QCoro::Task<HttpResponse> sending = client->send(std::move(request));
            response = co_await std::move(sending);
        } catch (const ResponseTooLargeError &) {
            throw AppError(tooLargeMessage(url));
        } catch (const TimeoutError &) {
            throw AppError(failed + tooSlow);
        } catch (const AppError &e) {
            throw AppError(failed + e.message() +
                           (e.message().endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")));
        }
        const std::optional<QUrl> next = plainRedirect(response);
        if (!next)
            break;
        if (hop == PlaylistResolver::kMaxRedirects)
            throw AppError(failed + QStringLiteral("it redirects too many times."));
        target = *next;
    }
    if (response.status < 200 || response.status > 299)
        throw AppError(failed + QStringLiteral("the server answered %1.").arg(statusText(response.status)));
    // Whatever client sent it, no more than the limit is parsed.
    if (response.body.size() > kMaxPlaylistBytes)
        throw AppError(tooLargeMessage(url));
    co_return response;
}

// The entries of the playlist at `url`, or none when it turns out to be an HLS stream, played as it is.
QCoro::Task<std::optional<Entries>> loadPlaylist(std::shared_ptr<HttpClient> client, std::shared_ptr<Clock> clock,
                                                 QUrl url, PlaylistKind kind)
{
    QByteArray data;
    QUrl base = url;
    if (url.isLocalFile()) {
        data = readLocalPlaylist(url);
    } else {
        QCoro::Task<HttpResponse> fetching = fetchPlaylist(client, clock, url);
        const HttpResponse response = co_await std::move(fetching);
        data = response.body;
        // Relative entries are relative to where the playlist was found, after redirects.
        base = response.url.isValid() ? response.url : url;
        kind = playlistKindFor(base, response.headers.value(u"Content-Type").value_or(QString())).value_or(kind);
    }
    // Servers often label a playlist as another kind; its first line tells.
    kind = sniffPlaylistKind(data).value_or(kind);
    if (kind == PlaylistKind::m3u && isHlsPlaylist(data))
        co_return std::nullopt;
    co_return parsePlaylist(data, kind, base);
}

// Nested playlists expanded one level, in order.
QCoro::Task<Entries> flatten(std::shared_ptr<HttpClient> client, std::shared_ptr<Clock> clock, Entries entries,
                             QUrl source)
{
    // Tasks start running when made: the bounded set of nested loads goes out at once, and the results are taken
    // in the playlist's order.
    std::vector<std::optional<QCoro::Task<std::optional<Entries>>>> loads(entries.size());
    int started = 0;
    for (qsizetype i = 0; i < entries.size() && started < PlaylistResolver::kMaxNestedFetches; ++i) {
        if (const auto kind = expandableKind(entries.at(i).url)) {
            loads[i].emplace(loadPlaylist(client, clock, entries.at(i).url, *kind));
            ++started;
        }
    }
    Entries out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PlaylistEntry &entry = entries.at(i);
        if (!expandableKind(entry.url)) {
            out.append(entry);
            continue;
        }
        if (!loads[i]) {
            qCInfo(lcPlayback).noquote() << "Not loading nested playlist" << playlistSubject(entry.url)
                                         << "past the first" << PlaylistResolver::kMaxNestedFetches;
            continue;
        }
        std::optional<Entries> nested;
        try {
            nested = co_await std::move(*loads[i]);
        } catch (const AppError &e) {
            qCWarning(lcPlayback).noquote() << "Skipping nested playlist:" << e.message();
            continue;
        }
        if (!nested) {
            out.append(entry);
            continue;
        }
        for (PlaylistEntry child : std::as_const(*nested)) {
            // Only one level deep: a playlist inside a nested one is never loaded.
            if (expandableKind(child.url))
                continue;
            if (child.title.isEmpty())
                child.title = entry.title;
            out.append(std::move(child));
        }
    }
    if (out.size() > kMaxPlaylistEntries)
        out.resize(kMaxPlaylistEntries);
    if (out.isEmpty())
        throw AppError(QStringLiteral("%1 lists no stream or file that can be played.").arg(playlistSubject(source)));
    co_return out;
}

} // namespace

PlaylistResolver::PlaylistResolver(std::shared_ptr<HttpClient> client, std::shared_ptr<Clock> clock)
    : m_client(std::move(client)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{}

QCoro::Task<Entries> PlaylistResolver::resolve(QString argument)
{
    // Copied: the resolver may be gone before the task ends.
    std::shared_ptr<HttpClient> client = m_client;
    std::shared_ptr<Clock> clock = m_clock;
    const QUrl address = addressOf(argument);
    if (address.isLocalFile())
        checkLocalFile(address);
    const std::optional<PlaylistKind> kind = expandableKind(address);
    if (!kind)
        co_return Entries{PlaylistEntry{address, QString()}};
    QCoro::Task<std::optional<Entries>> loading = loadPlaylist(client, clock, address, *kind);
    std::optional<Entries> entries = co_await std::move(loading);
    if (!entries)
        co_return Entries{PlaylistEntry{address, QString()}};
    QCoro::Task<Entries> flattening = flatten(client, clock, std::move(*entries), address);
    Entries out = co_await std::move(flattening);
    co_return out;
}

} // namespace mirelune
