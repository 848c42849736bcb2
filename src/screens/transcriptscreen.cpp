/*
 * Shows an episode's transcript and keeps it in step with the player. One watcher brings the cues
 * to showCues, which fills the timeline and the model and picks the page; another brings the
 * player's state to applyPlayer. From both, updateActive finds the cue being spoken and moves the
 * mark, and updateChrome settles the banner and the follow button. Input in the list comes back
 * through seekToRow and alignToRow, with m_alignment converting between audio position and
 * transcript time. While m_follow is set, the list scrolls after the mark.
 */
#include "screens/transcriptscreen.h"

#include "components/iconpainter.h"
#include "components/iconview.h"
#include "components/messenger.h"
#include "components/neubanner.h"
#include "components/neuiconbutton.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/statepages.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/transcriptproviders.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/transcriptcuemodel.h"
#include "screens/transcriptlistview.h"
#include "screens/transcriptrowdelegate.h"
#include "services/transcriptparser.h"
#include "theme/neucolors.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace mirelune {

using std::chrono::milliseconds;

namespace {
constexpr int kFollowMargin = 20;
constexpr int kIcon = 20;

constexpr int kStateIcon = 48;

// A column in the middle of `page` for a face that says something instead of showing the transcript; the caller
// ends it with a stretch.
QVBoxLayout *centredColumn(QWidget *page)
{
    // The stretch above and the one the caller adds below share the spare height, which centres
    // what lies between.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    layout->addStretch(1);
    return layout;
}

QLabel *stateText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setProperty("neuText", QStringLiteral("listTitle"));
    return label;
}

} // namespace

// The transcript is picked from m_episode, because the parameter has been moved from by then. With
// none to pick, the pages are still built but nothing is watched, and the message page stays.
TranscriptScreen::TranscriptScreen(ServiceRegistry &registry, PodcastEpisode episode, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_episode(std::move(episode)),
      m_ref(pickTranscript(m_episode.transcripts)), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("TranscriptScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    m_title = new PlaceTitle(m_ref ? m_episode.title : kTitle, QString());
    m_title->setObjectName(QStringLiteral("transcriptTitle"));
    titleBar->addBesideTitle(m_title);
    m_back = addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);

    m_pages = new QStackedWidget(this);
    m_loading = new QWidget(m_pages);
    m_loading->setObjectName(QStringLiteral("transcriptLoading"));
    QVBoxLayout *loadingLayout = centredColumn(m_loading);
    loadingLayout->addWidget(busyBar(m_loading), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_pages->addWidget(m_loading);

    m_messagePage = new QWidget(m_pages);
    m_messagePage->setObjectName(QStringLiteral("transcriptMessage"));
    auto *messageLayout = centredColumn(m_messagePage);
    m_messageIcon = new IconView(QStringLiteral("subtitles_off"), kStateIcon, m_messagePage);
    messageLayout->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    m_message = stateText(QString(), m_messagePage);
    m_message->setObjectName(QStringLiteral("transcriptMessageText"));
    messageLayout->addWidget(m_message);
    messageLayout->addStretch(1);
    m_pages->addWidget(m_messagePage);

    m_error = new QWidget(m_pages);
    m_error->setObjectName(QStringLiteral("transcriptError"));
    auto *errorLayout = centredColumn(m_error);
    errorLayout->addWidget(new IconView(QStringLiteral("cloud_off"), kStateIcon, m_error), 0, Qt::AlignHCenter);
    QLabel *errorText = stateText(kLoadFailed, m_error);
    errorText->setObjectName(QStringLiteral("transcriptErrorText"));
    errorLayout->addWidget(errorText);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_error);
    m_retry->setObjectName(QStringLiteral("transcriptRetry"));
    m_retry->setProperty("neuVariant", QStringLiteral("outlined"));
    m_retry->setAutoDefault(true);
    // No page is switched here: the watcher registered below shows whatever state the provider
    // reports next.
    connect(m_retry, &QPushButton::clicked, this, [this]() {
        if (m_ref)
            m_registry.invalidate(transcriptCuesProvider(*m_ref));
    });
    errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_pages->addWidget(m_error);

    // Has to come before paintIcons and the watchers, which use the follow button, the list and
    // the model created in it.
    buildContent();
    layout->addWidget(m_pages, 1);
    layout->addWidget(new PlayerBar(registry, this));
    paintIcons();

    if (!m_ref) {
        m_message->setText(kNoTranscript);
        m_pages->setCurrentWidget(m_messagePage);
        return;
    }
    const QString episodeId = m_episode.episodeId;
    m_watcher->watch(
        audioPlayerProvider,
        [episodeId](const PlayerState &state) {
            // Position and duration are filled in for this episode only, so the view stays the
            // same while another one plays.
            PlayerView view;
            view.current = state.episode && state.episode->episodeId == episodeId;
            if (view.current) {
                view.position = state.position;
                view.duration = state.duration;
            }
            return view;
        },
        [this](const PlayerView &view) { applyPlayer(view); });
    m_watcher->watch(transcriptCuesProvider(*m_ref),
                     [this](const AsyncState<QList<TranscriptCue>> &state) { showCues(state); });
}

TranscriptScreen::~TranscriptScreen() = default;

void TranscriptScreen::buildContent()
{
    m_content = new QWidget(m_pages);
    m_content->setObjectName(QStringLiteral("transcriptContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = new NeuBanner(QStringLiteral("campaign"), kAdsBanner, m_content);
    m_banner->setObjectName(QStringLiteral("transcriptAdsBanner"));
    m_banner->addAction(QStringLiteral("Dismiss"), [this]() {
        m_bannerDismissed = true;
        updateChrome();
    });
    m_banner->hide();
    column->addWidget(m_banner);

    m_model = new TranscriptCueModel(this);
    m_list = new TranscriptListView(m_model, m_registry.read(clockProvider), m_content);
    column->addWidget(m_list, 1);
    connect(m_list, &TranscriptListView::seekRequested, this, &TranscriptScreen::seekToRow);
    connect(m_list, &TranscriptListView::alignRequested, this, &TranscriptScreen::alignToRow);
    // With another episode in the player there is nothing to follow, so the F key is ignored.
    connect(m_list, &TranscriptListView::followRequested, this, [this]() {
        if (m_player.current)
            followAgain();
    });
    connect(m_list, &TranscriptListView::userScrolled, this, [this]() {
        if (m_follow)
            setFollow(false);
    });
    m_pages->addWidget(m_content);

    // A child of the list but in no layout, so that it floats over the rows; placeFollowButton
    // sets its place, and the event filter below repeats that when the list is resized.
    m_followButton = new QPushButton(QStringLiteral("Follow"), m_list);
    m_followButton->setObjectName(QStringLiteral("transcriptFollow"));
    m_followButton->setToolTip(
        QStringLiteral("Follow playback (F). In the list, Enter plays a paragraph and Shift+Enter syncs it."));
    m_followButton->setIconSize(QSize(kIcon, kIcon));
    // A click on the button leaves the keyboard focus where it was.
    m_followButton->setFocusPolicy(Qt::TabFocus);
    m_followButton->hide();
    connect(m_followButton, &QPushButton::clicked, this, &TranscriptScreen::followAgain);
    m_list->installEventFilter(this);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(static_cast<int>(kScrollDuration.count()));
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // Setting the value from code does not emit actionTriggered, so the animation is not mistaken
    // for the user scrolling, which would end the following.
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_list->verticalScrollBar()->setValue(value.toInt()); });
}

void TranscriptScreen::showPage(QWidget *page, QWidget *focus)
{
    m_pages->setCurrentWidget(page);
    // Focus given to the screen as a whole goes to this widget; null removes the previous proxy.
    setFocusProxy(focus);
    // The keyboard moves on to what the new face offers, unless the user already took it somewhere else on the page
    // (past the back button, where it lands while the transcript loads).
    QWidget *now = QApplication::focusWidget();
    // Focus counts as unclaimed when it is nowhere, outside this screen, on the back button, or on
    // a widget no longer visible, such as one on the page just left.
    const bool unclaimed = !now || !isAncestorOf(now) || now == static_cast<QWidget *>(m_back) || !now->isVisible();
    if (focus && unclaimed && isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

void TranscriptScreen::showCues(const AsyncState<QList<TranscriptCue>> &state)
{
    if (const QList<TranscriptCue> *cues = state.valuePtr()) {
        // setCues clears the model's active row, so this copy must be cleared with it. Otherwise
        // updateActive would see no change when the same number comes out again, and the new rows
        // would stay unmarked.
        m_lastActive = -1;
        // The timeline and the model take the same cues, so an index found by the one is a row of
        // the other.
        m_timeline = TranscriptTimeline(*cues);
        m_model->setCues(*cues);
        if (cues->isEmpty()) {
            m_messageIcon->setName(QStringLiteral("speaker_notes_off"));
            m_message->setText(kEmpty);
            showPage(m_messagePage, nullptr);
        } else {
            showPage(m_content, m_list);
            // The reset cleared the current row. Row 0 gives the arrow keys and Enter a place to
            // start, without selecting it.
            if (!m_list->currentIndex().isValid())
                m_list->selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::NoUpdate);
        }
        updateActive();
    } else if (state.hasError()) {
        showPage(m_error, m_retry);
    } else {
        showPage(m_loading, nullptr);
    }
    updateChrome();
}

void TranscriptScreen::applyPlayer(const PlayerView &view)
{
    m_player = view;
    m_model->setInteractive(view.current);
    updateActive();
    updateChrome();
}

milliseconds TranscriptScreen::transcriptTime() const
{
    // An unknown position counts as the start of the audio.
    const milliseconds position = m_player.current ? m_player.position.value_or(milliseconds(0)) : milliseconds(0);
    return m_alignment.transcriptTime(position);
}

void TranscriptScreen::updateActive()
{
    const int active = m_player.current && m_timeline.hasTimedCue() ? m_timeline.activeIndex(transcriptTime()) : -1;
    // Most position updates fall within the same cue and end here, with no repainting or
    // scrolling.
    if (active == m_lastActive)
        return;
    const int previous = std::exchange(m_lastActive, active);
    // The model goes first: activeChanged has the row measured again, and the delegate picks the
    // font from the model's ActiveRole.
    m_model->setActive(active);
    static_cast<TranscriptRowDelegate *>(m_list->itemDelegate())->activeChanged(previous, active);
    if (m_follow)
        scrollToActive();
}

// Suspects inserted ads when the audio runs longer than the episode's stated length. With 1800 s
// stated, the player's duration must exceed 1800 s plus kAdSlack. An alignment already made, a
// dismissed banner or a transcript without times rules the hint out.
bool TranscriptScreen::adsSuspected() const
{
    if (!m_player.current || m_bannerDismissed || !m_alignment.isZero() || !m_timeline.hasTimedCue())
        return false;
    // Without both lengths, or with a stated length of zero, there is nothing to compare.
    if (!m_player.duration || !m_episode.durationSeconds || *m_episode.durationSeconds <= 0)
        return false;
    return *m_player.duration > std::chrono::seconds(*m_episode.durationSeconds) + kAdSlack;
}

// Works everything out anew from the current state, so it must be called after the page, the
// player view or the follow flag has changed.
void TranscriptScreen::updateChrome()
{
    const bool content = m_pages->currentWidget() == m_content;
    m_banner->setVisible(content && adsSuspected());
    const bool showFollow = content && !m_follow && m_player.current;
    if (showFollow != m_followButton->isVisible()) {
        m_followButton->setVisible(showFollow);
        if (showFollow) {
            placeFollowButton();
            m_followButton->raise();
        }
    }
}

// Turning it on does not scroll by itself: followAgain does so at once, while after a seek or an
// alignment the list moves when the active row changes.
void TranscriptScreen::setFollow(bool on)
{
    m_follow = on;
    // A scroll still running would pull the list away from where the user is taking it.
    if (!on)
        m_scroll->stop();
    updateChrome();
}

void TranscriptScreen::followAgain()
{
    setFollow(true);
    scrollToActive();
}

void TranscriptScreen::seekToRow(int row)
{
    if (!m_model->isInteractive(row))
        return;
    const QDateTime now = m_registry.read(clockProvider)->now();
    // A tap shortly after an alignment is dropped, since it would move the audio that has just
    // been matched.
    if (m_alignedAt && m_alignedAt->msecsTo(now) < kTapAfterSync.count())
        return;
    const milliseconds target = m_alignment.audioPosition(*m_model->cue(row).start);
    // The alignment can place an early cue before the audio begins: a result of -3 s becomes a
    // seek to 0.
    m_registry.owner(audioPlayerProvider)->seek(std::max(target, milliseconds(0)));
    setFollow(true);
}

void TranscriptScreen::alignToRow(int row)
{
    if (!m_model->isInteractive(row))
        return;
    // Read from the player at this moment, not from m_player, which holds what the watcher last
    // delivered. Choosing a cue stamped 60 s at position 90 s tells the alignment that the two are
    // the same moment.
    const milliseconds position = m_registry.read(audioPlayerProvider).position.value_or(milliseconds(0));
    m_alignment.align(*m_model->cue(row).start, position);
    // Keeps the banner away even when the cue matched exactly and the alignment is still zero.
    m_bannerDismissed = true;
    m_alignedAt = m_registry.read(clockProvider)->now();
    setFollow(true);
    // With no messenger to be found the notice is left out, but the alignment stands.
    if (Messenger *messenger = Messenger::of(this)) {
        SnackBarOptions options;
        options.duration = kSyncedNotice;
        messenger->showSnackBar(kSynced, options);
    }
    // The same audio position now means another transcript time, so the mark moves without waiting
    // for the player's next update.
    updateActive();
    updateChrome();
}

// Where a running scroll will end; the bar's own value lies somewhere on the way until then.
std::optional<int> TranscriptScreen::scrollTarget() const
{
    if (m_scroll->state() != QAbstractAnimation::Running)
        return std::nullopt;
    return m_scroll->endValue().toInt();
}

void TranscriptScreen::scrollToActive()
{
    // After this frame: the list lays out the new active row (bold may wrap it anew) first.
    QTimer::singleShot(0, this, [this]() {
        // Checked when the timer fires and not when it is set: in between, the user may have
        // scrolled, the mark may have gone or another page may be showing.
        if (!m_follow || m_lastActive < 0 || m_pages->currentWidget() != m_content)
            return;
        const QRect row = m_list->visualRect(m_model->index(m_lastActive));
        QScrollBar *bar = m_list->verticalScrollBar();
        if (!row.isValid() || m_list->viewport()->height() <= 0)
            return;
        // visualRect is relative to the viewport; a row 120 below its top with the bar at 1000
        // sits at 1120 in the whole list.
        const int top = row.top() + bar->value();
        // kScrollAlignment is the share of the free height left above the row. Were it 0.5, a row
        // 100 high in a viewport of 600 would get 250 above it, so 1120 gives a target of 870.
        // Rows near either end cannot reach that place, hence the clamp.
        const int target = std::clamp(
            static_cast<int>(std::lround(top - kScrollAlignment * (m_list->viewport()->height() - row.height()))),
            bar->minimum(), bar->maximum());
        // Stopped before the comparison, so that an earlier scroll does not carry the bar past a
        // target it is already on.
        m_scroll->stop();
        if (target == bar->value())
            return;
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(target);
        m_scroll->start();
    });
}

void TranscriptScreen::placeFollowButton()
{
    const QSize size = m_followButton->sizeHint();
    const QRect area = m_list->viewport()->geometry();
    // QRect's right() is left + width - 1, hence the + 1. In a viewport 400 wide, right() is 399
    // and a button of 100 starts at 280, leaving 20 free.
    m_followButton->setGeometry(area.right() - kFollowMargin - size.width() + 1,
                                area.bottom() - kFollowMargin - size.height() + 1, size.width(), size.height());
}

void TranscriptScreen::paintIcons()
{
    m_followButton->setIcon(
        IconPainter::icon(QStringLiteral("center_focus_strong"), NeuColors::of(this).tokens.onAccent, kIcon));
}

// Only observes: the event goes on to the list, which still has to lay itself out.
bool TranscriptScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::Resize) {
        placeFollowButton();
        // The banner came or went, or the window changed: the active row keeps its place.
        if (m_follow)
            scrollToActive();
    }
    return QWidget::eventFilter(watched, event);
}

// The icon is drawn in a fixed colour, so a new theme shows on it only once it is painted again.
void TranscriptScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        paintIcons();
}

} // namespace mirelune
