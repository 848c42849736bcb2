#pragma once

#include "services/playlistfile.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace mirelune {

class Clock;
class HttpClient;

// Turns what a user gave to open (a command-line argument, the "Open stream" address) into the addresses to play:
// the first is played, the rest are what "next" skips to.
//
// - A local path (relative to the working folder or absolute) or file:// URL: a playlist file (.pls, .m3u,
//   .m3u8, .xspf) is read and expanded; an HLS .m3u8 or any other file is one entry, the file itself.
// - An http(s) URL (icy:// and icyx:// stand for http:// and https://): a .pls, .m3u or .xspf address is fetched
//   once and expanded; anything else, .m3u8 included (HLS), is played as it is. Redirects are followed within a
//   server, to https, and from one plain-http host to another (never from https down to plain http); no
//   credentials go along.
// - Entries that are playlists themselves are expanded one level: the first kMaxNestedFetches of them are
//   loaded (at the same time), later ones are dropped, as are playlists inside those. A nested playlist that
//   cannot be loaded drops only its own entry.
//
// Every failure throws AppError with a message meant for the user. The object may go away while a resolve() is
// under way; the task keeps what it needs.
class PlaylistResolver {
public:
    // `clock` keeps the time limit of a fetch across the redirects followed here; none means the system clock.
    explicit PlaylistResolver(std::shared_ptr<HttpClient> client, std::shared_ptr<Clock> clock = nullptr);

    QCoro::Task<QList<PlaylistEntry>> resolve(QString argument);

    // For the whole exchange of one fetch, redirects included.
    static constexpr std::chrono::seconds kFetchTimeout{10};
    static constexpr int kMaxNestedFetches = 5;
    // Redirects to other plain-http hosts followed for one fetch, past those the client follows itself.
    static constexpr int kMaxRedirects = 5;

private:
    std::shared_ptr<HttpClient> m_client;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
