#pragma once

#include "core/asyncstate.h"
#include "models/podcast.h"
#include "models/podcastpreview.h"

#include <QWidget>

#include <QCoroTask>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace mirelune {

class FixedRowsView;
class PlaceTitle;
class PodcastDetailHeader;
class RegistryWatcher;
class ServiceRegistry;

// A look at a show before subscribing to it (usually one from the trending or discovery lists that the catalogue
// does not hold yet): the feed as the backend reads it, its episodes without playing them, and "Subscribe", which
// adds the feed and puts the show's own page in this page's place.
class PodcastPreviewScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastPreviewScreen)
public:
    PodcastPreviewScreen(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent = nullptr);

    static inline const QString kSignInToSubscribe = QStringLiteral("Sign in to subscribe");
    static inline const QString kSubscribeFailed = QStringLiteral("Could not subscribe to that podcast");

    // The show as shown: the preview's once loaded, else the one the page was opened with.
    const Podcast &shown() const { return m_shown; }
    bool subscribing() const { return m_subscribing; }
    QPushButton *subscribeButton() const { return m_subscribe; }
    PodcastDetailHeader *header() const { return m_header; }
    FixedRowsView *episodes() const { return m_episodes; }

    QCoro::Task<> subscribe();

private:
    void showPreview(const AsyncState<PodcastPreview> &state);
    void setSubscribing(bool on);
    void paintBusyIcon();

    ServiceRegistry &m_registry;
    Podcast m_podcast;
    Podcast m_shown;
    RegistryWatcher *m_watcher;
    PlaceTitle *m_title;
    PodcastDetailHeader *m_header;
    QPushButton *m_subscribe;
    QTimer *m_busy;
    QStackedWidget *m_state;
    QWidget *m_loading;
    QWidget *m_error;
    QLabel *m_empty;
    FixedRowsView *m_episodes;
    bool m_subscribing = false;
};

// Pushes the preview of `podcast` on the navigator of `from`.
void openPodcastPreview(ServiceRegistry &registry, QWidget *from, const Podcast &podcast);

} // namespace mirelune
