#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace mirelune {

class PlaylistResolver;
struct PlaylistEntry;
struct RadioStation;
class ServiceRegistry;

// Plays what the user opens from outside the catalogue: a stream address or a playlist, from the command line,
// a second start of the program, the desktop's media controls or "Open stream…". A playlist's first entry plays
// and the rest become the skip list; what cannot be opened is told in a notice.
class StreamOpener final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamOpener)
public:
    using Notify = std::function<void(const QString &message)>;

    StreamOpener(ServiceRegistry &registry, std::shared_ptr<PlaylistResolver> resolver, Notify notify,
                 QObject *parent = nullptr);
    ~StreamOpener() override;

    // A later open supersedes one that is still reading its playlist.
    void open(const QString &argument);

    // The station record an opened address plays as: no catalogue id (nothing is counted in the catalogue), named
    // by the playlist's title, else the file's name or the server's.
    static RadioStation stationFor(const PlaylistEntry &entry);

Q_SIGNALS:
    // After the first entry was handed to the player, or the attempt failed.
    void finished(bool played);

private:
    ServiceRegistry &m_registry;
    std::shared_ptr<PlaylistResolver> m_resolver;
    Notify m_notify;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirelune
