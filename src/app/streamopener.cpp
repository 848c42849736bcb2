/*
 * Resolves an address or playlist to entries, turns them into station records and hands them to
 * the audio player. The work runs in a coroutine started by open, so the caller is not kept
 * waiting. Two guards are checked when it resumes: a shared flag that the destructor clears, and a
 * generation number that each open raises. Failures, including an empty result, end in one place
 * that logs, notifies and emits finished(false).
 */
#include "app/streamopener.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "models/radiostation.h"
#include "providers/audioproviders.h"
#include "services/playlistfile.h"
#include "services/playlistresolver.h"

#include <QFileInfo>

namespace mirelune {

StreamOpener::StreamOpener(ServiceRegistry &registry, std::shared_ptr<PlaylistResolver> resolver, Notify notify,
                           QObject *parent)
    : QObject(parent), m_registry(registry), m_resolver(std::move(resolver)), m_notify(std::move(notify))
{}

StreamOpener::~StreamOpener()
{
    *m_alive = false;
}

RadioStation StreamOpener::stationFor(const PlaylistEntry &entry)
{
    RadioStation station;
    // Files stay file:// addresses, so the player knows to read them here.
    const QString address = entry.url.toString();
    station.url = address;
    station.urlResolved = address;
    // The title wins if it is more than blanks. Without one, the local file /music/song.ogg is
    // named "song.ogg" and a network address takes its host; the whole address is the last resort.
    QString name = entry.title.trimmed();
    if (name.isEmpty())
        name = entry.url.isLocalFile() ? QFileInfo(entry.url.toLocalFile()).fileName() : entry.url.host();
    station.name = name.isEmpty() ? entry.url.toDisplayString() : name;
    return station;
}

void StreamOpener::open(const QString &argument)
{
    // With two opens in a row, the first holds 1 and the second 2; when the first resumes it finds
    // 2 in the member and stops.
    const quint64 generation = ++m_generation;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
    // frame keeps its parameters, while captures would vanish with the temporary lambda at the
    // first suspension.
    [](StreamOpener *self, std::shared_ptr<bool> alive, std::shared_ptr<PlaylistResolver> resolver, QString what,
       quint64 gen) -> QCoro::Task<> {
        QList<PlaylistEntry> entries;
        std::optional<QString> failure;
        try {
            QCoro::Task<QList<PlaylistEntry>> resolving = resolver->resolve(what);
            entries = co_await std::move(resolving);
        } catch (...) {
            // Kept as text so that exceptions and empty results share the failure path below.
            failure = describeException(std::current_exception()).message;
        }
        // The flag has to be tested first, since `self` may be gone by now. An abandoned open ends
        // silently, without emitting finished.
        if (!*alive || gen != self->m_generation)
            co_return;
        if (!failure && entries.isEmpty())
            failure = QStringLiteral("Nothing to play in ") + what + QLatin1Char('.');
        if (failure) {
            qCWarning(lcPlayback).noquote()
                << QStringLiteral("could not open ") + what + QStringLiteral(": ") + *failure;
            if (self->m_notify)
                self->m_notify(*failure);
            Q_EMIT self->finished(false);
            co_return;
        }
        QList<RadioStation> stations;
        stations.reserve(entries.size());
        for (const PlaylistEntry &entry : std::as_const(entries))
            stations.append(stationFor(entry));
        // A single entry gets no context. With several, the context holds the whole list,
        // including the station that plays first.
        std::optional<QList<RadioStation>> context;
        if (stations.size() > 1)
            context = stations;
        self->m_registry.owner(audioPlayerProvider)->play(stations.first(), std::move(context));
        Q_EMIT self->finished(true);
    }(this, m_alive, m_resolver, argument, generation);
}

} // namespace mirelune
