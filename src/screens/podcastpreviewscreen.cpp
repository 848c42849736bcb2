/*
 * Previews a podcast from its feed address and lets the user subscribe to it. The preview
 * provider's state drives the page through showPreview, which picks one of four faces below the
 * header: loading, error, no episodes or the episode list. Two records are kept, the one the page
 * was opened with and the one now shown, so the page can fall back to the first when there is no
 * loaded preview. Subscribing is a coroutine that sends the shown record's feed address and, on
 * success, replaces this page with the show's detail page. Since the page can be closed during
 * that wait, the coroutine checks that it still exists before using it again.
 */
#include "screens/podcastpreviewscreen.h"

#include "components/episoderow.h"
#include "components/fixedrowsview.h"
#include "components/iconpainter.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/progressring.h"
#include "components/statepages.h"
#include "core/clockprovider.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "providers/podcastproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/podcastdetailheader.h"
#include "screens/podcastdetailscreen.h"
#include "theme/neucolors.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kIcon = 16;

QLabel *centredText(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("padding: 24px;"));
    return label;
}

} // namespace

PodcastPreviewScreen::PodcastPreviewScreen(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_podcast(podcast), m_shown(podcast),
      m_watcher(new RegistryWatcher(registry, this)), m_busy(new QTimer(this))
{
    setObjectName(QStringLiteral("PodcastPreviewScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    m_title = new PlaceTitle(podcast.title, QString());
    titleBar->addBesideTitle(m_title);
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    m_header = new PodcastDetailHeader(registry, podcast, content);
    m_subscribe = new QPushButton(QStringLiteral("Subscribe"));
    m_subscribe->setObjectName(QStringLiteral("previewSubscribeButton"));
    m_subscribe->setIconSize(QSize(kIcon, kIcon));
    m_subscribe->setAutoDefault(true);
    connect(m_subscribe, &QPushButton::clicked, this, [this]() { subscribe(); });
    m_header->setAction(m_subscribe);
    m_header->addEpisodesHeading();
    column->addWidget(m_header);

    m_state = new QStackedWidget(content);
    m_loading = new QWidget(m_state);
    m_loading->setObjectName(QStringLiteral("previewLoading"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(24, 24, 24, 24);
    loadingLayout->addWidget(busyBar(m_loading), 0, Qt::AlignCenter);
    m_state->addWidget(m_loading);
    m_error = new QWidget(m_state);
    m_error->setObjectName(QStringLiteral("previewError"));
    auto *errorLayout = new QVBoxLayout(m_error);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->setSpacing(12);
    auto *errorText = new QLabel(QStringLiteral("Could not load this feed"), m_error);
    errorText->setObjectName(QStringLiteral("previewErrorText"));
    errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorText);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_error);
    retry->setObjectName(QStringLiteral("previewRetry"));
    retry->setProperty("neuVariant", QStringLiteral("outlined"));
    retry->setAutoDefault(true);
    // Invalidates the provider under the address the page was opened with, the same key the watch
    // below uses. The shown record may carry a different address from the feed, which would name
    // another provider entry.
    connect(retry, &QPushButton::clicked, this,
            [this]() { m_registry.invalidate(podcastPreviewProvider(m_podcast.feedUrl)); });
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    m_state->addWidget(m_error);
    m_empty = centredText(QStringLiteral("No episodes"), QStringLiteral("previewNoEpisodes"), m_state);
    m_state->addWidget(m_empty);
    m_episodes = new FixedRowsView(m_state);
    m_episodes->setObjectName(QStringLiteral("previewEpisodes"));
    m_episodes->setItemDelegate(new EpisodeRow(m_episodes, EpisodeRow::Kind::preview));
    m_state->addWidget(m_episodes);
    column->addWidget(m_state);
    column->addStretch(1);
    layout->addWidget(pageScrollArea(content, this), 1);
    layout->addWidget(new PlayerBar(registry, this));
    setFocusProxy(m_subscribe);

    // While a subscription runs the icon is redrawn every 50 ms, about 20 times a second.
    m_busy->setInterval(50);
    connect(m_busy, &QTimer::timeout, this, &PodcastPreviewScreen::paintBusyIcon);
    // Gives the button its first icon; it was created with text only.
    setSubscribing(false);
    // Set up last, because showPreview uses the title, the header and every face of the stack.
    m_watcher->watch(podcastPreviewProvider(podcast.feedUrl),
                     [this](const AsyncState<PodcastPreview> &state) { showPreview(state); });
}

// Turns the provider's state into a header record and a face. A value is looked for first, so a
// state that has one shows it whatever else it reports; next comes an error, and anything else
// counts as loading.
void PodcastPreviewScreen::showPreview(const AsyncState<PodcastPreview> &state)
{
    QWidget *page = m_loading;
    if (const PodcastPreview *preview = state.valuePtr()) {
        m_shown = preview->show;
        // The feed may not say where it lives; the address it was read from does.
        if (m_shown.feedUrl.isEmpty())
            m_shown.feedUrl = m_podcast.feedUrl;
        const QList<PodcastEpisode> episodes = preview->episodes;
        // The rows read from the lambda's own copy of the episodes, so they do not depend on the
        // provider's state staying alive.
        m_episodes->setRows(static_cast<int>(episodes.size()),
                            [episodes](int i, int role) { return EpisodeRow::data(episodes.at(i), role); });
        page = episodes.isEmpty() ? static_cast<QWidget *>(m_empty) : m_episodes;
    } else if (state.hasError()) {
        // Returns to the opening record, so details from an earlier load do not stay above the
        // error.
        m_shown = m_podcast;
        page = m_error;
    } else {
        m_shown = m_podcast;
    }
    m_title->setTitle(m_shown.title);
    m_header->setPodcast(m_shown);
    m_state->setCurrentWidget(page);
    // The stack is as tall as the face it shows.
    for (int i = 0; i < m_state->count(); ++i)
        m_state->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                          m_state->widget(i) == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // QStackedWidget takes its size hint from the largest page, but counts an ignored dimension as
    // zero. With a loading face 60 high and a list 900 high, the loading state thus asks for 60,
    // not 900. The layout around the stack is told to ask again.
    m_state->adjustSize();
    m_state->updateGeometry();
}

// Keeps the flag, the button's enabled state, the timer and the icon in step; changing one of them
// elsewhere would let them disagree.
void PodcastPreviewScreen::setSubscribing(bool on)
{
    m_subscribing = on;
    m_subscribe->setEnabled(!on);
    if (on) {
        m_busy->start();
        // Draws the first ring at once instead of leaving the old icon up until the timer first
        // fires.
        paintBusyIcon();
    } else {
        m_busy->stop();
        m_subscribe->setIcon(IconPainter::icon(QStringLiteral("add"), NeuColors::of(this).tokens.onAccent, kIcon));
    }
}

void PodcastPreviewScreen::paintBusyIcon()
{
    // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it is
    // 32 by 32 pixels, while the drawing below still uses coordinates from 0 to 16. This keeps the
    // ring sharp on dense screens.
    const qreal dpr = devicePixelRatioF();
    QPixmap ring(QSize(kIcon, kIcon) * dpr);
    ring.setDevicePixelRatio(dpr);
    ring.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the icon.
        QPainter painter(&ring);
        paintProgressRing(painter, QRectF(1, 1, kIcon - 2, kIcon - 2), withAlpha(NeuColors::of(this).ink, 160), 2);
    }
    QIcon icon;
    // A disabled button would grey a normal icon out; the ring is drawn for that state itself.
    icon.addPixmap(ring, QIcon::Disabled);
    icon.addPixmap(ring, QIcon::Normal);
    m_subscribe->setIcon(icon);
}

// Runs in three stages: checks that may end it early, the request itself, and the outcome.
// Everything before the co_await runs directly within the click; everything after it may run when
// the page, the messenger or the registry is already gone, hence the guarded pointers taken at the
// start.
QCoro::Task<> PodcastPreviewScreen::subscribe()
{
    const QPointer<PodcastPreviewScreen> self(this);
    const QPointer<Messenger> messenger = Messenger::of(this);
    const QPointer<ServiceRegistry> registry(&m_registry);
    // A second call during a running request ends here, before it can add the feed twice.
    if (m_subscribing)
        co_return;
    // Signed-out users get a message and the page stays as it was; the button has not been
    // disabled yet, so nothing needs undoing.
    if (!m_registry.read(storeProvider).isOidcAuthenticated(m_registry.read(clockProvider)->now())) {
        if (messenger)
            messenger->showSnackBar(kSignInToSubscribe);
        co_return;
    }
    setSubscribing(true);
    // Copied, because showPreview may replace the shown record while the request is under way.
    const QString feedUrl = m_shown.feedUrl;
    // Stays empty if anything in the try block throws, which is how the code below tells failure
    // from success.
    std::optional<Podcast> added;
    try {
        const std::shared_ptr<SubscriptionsNotifier> subscriptions = m_registry.owner(subscriptionsProvider);
        QCoro::Task<Podcast> adding = subscriptions->addFeed(feedUrl, SubscriptionsNotifier::kSourceIndex);
        added = co_await std::move(adding);
    } catch (...) {
        qCDebug(lcPodcasts) << "subscribing from a preview failed:"
                            << describeException(std::current_exception()).message;
    }
    // Comes before the check for a closed page and uses only the guarded registry, so cached shows
    // are refreshed even when the user has already left. No member may be used until that check
    // has passed.
    if (added && registry)
        registry->invalidateFamily(podcastShowsProvider);
    // Closed meanwhile: the subscription stands, and nothing opens.
    if (!self)
        co_return;
    if (!added) {
        // Makes the button usable again, so the user can try once more from the same page.
        setSubscribing(false);
        if (messenger)
            messenger->showSnackBar(kSubscribeFailed);
        co_return;
    }
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The show's page takes this one's place: going back leads to where the preview was opened from.
    navigator->push(new PodcastDetailScreen(m_registry, *added));
    // Removed only after the new page is pushed, and as the last step, so nothing uses this page
    // afterwards.
    navigator->remove(this);
}

void openPodcastPreview(ServiceRegistry &registry, QWidget *from, const Podcast &podcast)
{
    // Does nothing when the widget has no navigator; the page is created only once there is
    // somewhere to push it.
    if (Navigator *navigator = Navigator::of(from))
        navigator->push(new PodcastPreviewScreen(registry, podcast));
}

} // namespace mirelune
