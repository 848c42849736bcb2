/*
 * Shows one podcast as a scrolling list whose header carries the show's facts and the subscribe
 * button, with the player bar underneath. The constructor wires everything: the episode source and
 * row delegate first, then the header, and last the registry watches that feed playback, progress
 * and sign-in state into the rows and button. Changes to the button's presence and look go through
 * showSubscription, which reads the current state afresh instead of being told what changed. A
 * press starts a coroutine that asks the subscriptions notifier for the change, and the button
 * follows when the list itself reports it.
 */
#include "screens/podcastdetailscreen.h"

#include "components/episoderow.h"
#include "components/iconpainter.h"
#include "components/navigator.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/podcastproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/podcastdetailheader.h"
#include "screens/podcastlistparts.h"
#include "theme/neucolors.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

PodcastDetailScreen::PodcastDetailScreen(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_podcast(podcast), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("PodcastDetailScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    titleBar->addBesideTitle(new PlaceTitle(podcast.title, QString()));
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);

    m_list = new PaginatedListView(registry, this);
    m_list->setObjectName(QStringLiteral("podcastEpisodes"));
    m_list->setEmptyMessage(QStringLiteral("No episodes"));
    m_list->setEmptyPadding(24);
    m_list->setMouseTracking(true);
    // Titles and the description wrap to the width, so a new width lays the rows out again (a list that does not
    // wrap lays out again only when its height changes).
    m_list->setWordWrap(true);
    m_list->setSource<PodcastEpisode>(podcastEpisodesProvider(podcast.showId), &EpisodeRow::data);
    m_rows = new EpisodeRow(m_list, EpisodeRow::Kind::playable);
    m_list->setItemRowDelegate(m_rows);
    connect(m_rows, &EpisodeRow::playRequested, this, [this](const PodcastEpisode &episode) {
        // The items are read at the moment of the request, so pages loaded since the screen opened
        // are included.
        m_registry.owner(audioPlayerProvider)->playEpisode(episode, m_podcast, m_list->items<PodcastEpisode>());
    });

    m_header = new PodcastDetailHeader(registry, podcast);
    // Added before the size watch is set up, because the watch takes the header's height at that
    // moment as its starting value.
    m_header->addEpisodesHeading();
    relayoutOnSizeChange(m_header, m_list);
    m_list->setHeader(m_header);
    layout->addWidget(m_list, 1);
    layout->addWidget(new PlayerBar(registry, this));
    setFocusProxy(m_list);

    // The first function narrows the player state to an episode id, empty when no episode is
    // playing, so the rows deal with that id alone.
    m_watcher->watch(
        audioPlayerProvider, [](const PlayerState &s) { return s.episode ? s.episode->episodeId : QString(); },
        [this](const QString &episodeId) { m_rows->setPlayingEpisode(episodeId); });
    m_watcher->watch(episodeProgressProvider(podcast.showId), [this](const AsyncState<EpisodeProgressMap> &state) {
        // While loading and after a failure the episodes show no progress.
        m_rows->setProgress(state.valueOrNone().value_or(EpisodeProgressMap()));
    });
    // The flag is stored before showSubscription runs, since that method decides by it. The header
    // and the list must already exist, as it uses both.
    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        m_signedIn = signedIn;
        showSubscription();
    });
    // The label follows the list: after a press it changes once the reload has finished.
    m_watcher->listen(subscriptionsProvider, [this](const AsyncState<QList<Podcast>> &,
                                                    const AsyncState<QList<Podcast>> &) { showSubscription(); });
}

// Brings the button in line with the sign-in state and the subscription list. It can be called at
// any time and repeatedly: an existing button is kept and only its text and icon are set again, so
// it does not lose the focus on a refresh.
void PodcastDetailScreen::showSubscription()
{
    if (!m_signedIn) {
        if (m_subscribe) {
            // The header deletes the button here, so the pointer is cleared straight after; a
            // later call would otherwise write to a dead widget. The focus proxy goes back to the
            // list for the same reason.
            m_header->setAction(nullptr);
            m_subscribe = nullptr;
            setFocusProxy(m_list);
        }
        return;
    }
    if (!m_subscribe) {
        m_subscribe = new QPushButton();
        m_subscribe->setObjectName(QStringLiteral("subscribeButton"));
        m_subscribe->setProperty("neuVariant", QStringLiteral("outlined"));
        m_subscribe->setIconSize(QSize(20, 20));
        m_subscribe->setAutoDefault(true);
        connect(m_subscribe, &QPushButton::clicked, this, [this]() { toggleSubscription(); });
        m_header->setAction(m_subscribe);
        // While there is a button, focus given to the page lands on it instead of on the list.
        setFocusProxy(m_subscribe);
    }
    const bool subscribed = m_registry.owner(subscriptionsProvider)->isSubscribed(m_podcast.showId);
    m_subscribe->setText(subscribed ? QStringLiteral("Subscribed") : QStringLiteral("Subscribe"));
    m_subscribe->setIcon(
        IconPainter::icon(subscribed ? QStringLiteral("check") : QStringLiteral("add"), NeuColors::of(this).ink));
}

bool PodcastDetailScreen::event(QEvent *event)
{
    // The button's icon is drawn in theme colours, so a new theme redraws it.
    if (event->type() == QEvent::StyleChange && m_subscribe)
        showSubscription();
    return QWidget::event(event);
}

// Subscribes or unsubscribes, depending on what the list says at the moment of the press. The page
// may be closed while the request runs, so the notifier and the show id are held in locals and
// nothing after the co_await touches the screen. The caller drops the returned task; the coroutine
// runs on to its end regardless.
QCoro::Task<> PodcastDetailScreen::toggleSubscription()
{
    const std::shared_ptr<SubscriptionsNotifier> subscriptions = m_registry.owner(subscriptionsProvider);
    const QString showId = m_podcast.showId;
    try {
        QCoro::Task<> change =
            subscriptions->isSubscribed(showId) ? subscriptions->unsubscribe(showId) : subscriptions->subscribe(showId);
        co_await std::move(change);
    } catch (...) {
        // The button keeps showing the list as it is; nothing more is said.
        qCDebug(lcPodcasts) << "changing a subscription failed:" << describeException(std::current_exception()).message;
    }
}

void openPodcastDetail(ServiceRegistry &registry, QWidget *from, const Podcast &podcast)
{
    // With no navigator around the widget nothing is created and the call has no effect.
    if (Navigator *navigator = Navigator::of(from))
        navigator->push(new PodcastDetailScreen(registry, podcast));
}

} // namespace mirelune
