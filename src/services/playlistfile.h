#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace mirelune {

enum class PlaylistKind { pls, m3u, xspf };

struct PlaylistEntry {
    QUrl url;
    // Empty when the playlist names no title for the entry.
    QString title;

    bool operator==(const PlaylistEntry &) const = default;
};

// Bounds on what a playlist may make the program hold or do.
inline constexpr qint64 kMaxPlaylistBytes = 1024 * 1024;
// Entries past this many are ignored.
inline constexpr qsizetype kMaxPlaylistEntries = 1000;
// Longer entries are skipped: no stream address needs this much.
inline constexpr qsizetype kMaxPlaylistUrlLength = 4096;

// The kind of playlist an address or file names, by the extension of its path (.pls, .m3u, .m3u8, .xspf) or
// else by the content type a server gave; none when it names neither.
std::optional<PlaylistKind> playlistKindFor(const QUrl &url, const QString &contentType = {});

// The kind the bytes themselves announce ("[playlist]", "#EXTM3U", an XSPF document), for servers that label a
// playlist wrongly; none when the start says nothing.
std::optional<PlaylistKind> sniffPlaylistKind(const QByteArray &data);

// Whether M3U8 text is an HLS stream (media or master playlist) rather than a list of stations: such a file is
// played as one stream.
bool isHlsPlaylist(const QByteArray &data);

// The entries of a playlist in order. `base` is where the playlist came from (the local file or the remote
// address): relative entries resolve against it, and only a local playlist may name local files. Entries with
// other schemes, too long or past kMaxPlaylistEntries are left out; icy:// and icyx:// become http:// and
// https://. Throws AppError when the data is too large, is not a playlist of that kind, or names nothing that
// can be played.
QList<PlaylistEntry> parsePlaylist(const QByteArray &data, PlaylistKind kind, const QUrl &base);

// How messages name a playlist or stream: “name.pls” (its file name, else its host), or "This file" when the
// address says nothing.
QString playlistSubject(const QUrl &url);

// A URL scheme in lower case, Shoutcast's "icy" and "icyx" read as http and https.
QString streamScheme(const QString &scheme);

} // namespace mirelune
