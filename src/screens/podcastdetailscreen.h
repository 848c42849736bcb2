#pragma once

#include "models/podcast.h"

#include <QWidget>

#include <QCoroTask>

class QPushButton;

namespace mirelune {

class EpisodeRow;
class PaginatedListView;
class PodcastDetailHeader;
class RegistryWatcher;
class ServiceRegistry;

// One show: its header with the subscribe toggle, its episodes page by page with the listening progress of each,
// and the player bar below. Choosing an episode plays it with the episodes loaded so far as what skipping moves
// through.
class PodcastDetailScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastDetailScreen)
public:
    PodcastDetailScreen(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent = nullptr);

    const Podcast &podcast() const { return m_podcast; }
    PodcastDetailHeader *header() const { return m_header; }
    PaginatedListView *list() const { return m_list; }
    EpisodeRow *rows() const { return m_rows; }
    // Null while the user is not signed in.
    QPushButton *subscribeButton() const { return m_subscribe; }

protected:
    bool event(QEvent *event) override;

private:
    void showSubscription();
    QCoro::Task<> toggleSubscription();

    ServiceRegistry &m_registry;
    Podcast m_podcast;
    RegistryWatcher *m_watcher;
    PodcastDetailHeader *m_header;
    PaginatedListView *m_list;
    EpisodeRow *m_rows;
    QPushButton *m_subscribe = nullptr;
    bool m_signedIn = false;
};

// Pushes the page of `podcast` on the navigator of `from`.
void openPodcastDetail(ServiceRegistry &registry, QWidget *from, const Podcast &podcast);

} // namespace mirelune
