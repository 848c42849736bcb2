#pragma once

#include "core/asyncstate.h"
#include "models/podcastepisode.h"
#include "models/transcriptcue.h"
#include "models/transcriptref.h"
#include "services/transcriptalignment.h"
#include "services/transcripttimeline.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;

namespace mirelune {

class IconView;
class NeuIconButton;
class NeuBanner;
class PlaceTitle;
class RegistryWatcher;
class ServiceRegistry;
class TranscriptCueModel;
class TranscriptListView;

// The transcript of one episode, read along while it plays: the paragraph being spoken is highlighted and kept in
// view, a click plays from a paragraph, and a long press (or right click) on the paragraph being heard syncs the
// transcript when the audio carries advertisements the transcript does not. Each sync after the first corrects
// the transcript from its paragraph on, so an episode with several ad breaks stays in step after one sync per
// break.
class TranscriptScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptScreen)
public:
    static inline const QString kTitle = QStringLiteral("Transcript");
    static inline const QString kNoTranscript = QStringLiteral("No transcript for this episode");
    static inline const QString kLoadFailed = QStringLiteral("Could not load the transcript");
    static inline const QString kEmpty = QStringLiteral("Transcript is empty");
    static inline const QString kSynced = QStringLiteral("Transcript synced to this paragraph");
    static inline const QString kAdsBanner =
        QStringLiteral("This recording contains inserted ads, so highlighting may run ahead. Long-press (or "
                       "right-click) the paragraph being spoken to sync.");
    static constexpr std::chrono::milliseconds kSyncedNotice{2000};
    // A tap this soon after a sync is the end of the sync's gesture, not a seek.
    static constexpr std::chrono::milliseconds kTapAfterSync{1000};
    static constexpr std::chrono::milliseconds kScrollDuration{300};
    // The active row sits this far down the list.
    static constexpr double kScrollAlignment = 0.3;
    // The player's length may exceed the declared one by this much before ads are suspected.
    static constexpr std::chrono::seconds kAdSlack{20};

    TranscriptScreen(ServiceRegistry &registry, PodcastEpisode episode, QWidget *parent = nullptr);
    ~TranscriptScreen() override;

    const PodcastEpisode &episode() const { return m_episode; }
    const std::optional<TranscriptRef> &transcript() const { return m_ref; }

    bool follow() const { return m_follow; }
    void setFollow(bool on);
    int activeIndex() const { return m_lastActive; }
    bool episodeIsCurrent() const { return m_player.current; }
    const TranscriptAlignment &alignment() const { return m_alignment; }
    // The transcript time being heard now.
    std::chrono::milliseconds transcriptTime() const;
    // Where the list is scrolling to, and whether it is on its way.
    std::optional<int> scrollTarget() const;

    // What a tap, a long press and the Follow button do.
    void seekToRow(int row);
    void alignToRow(int row);
    void followAgain();

    PlaceTitle *title() const { return m_title; }
    QStackedWidget *pages() const { return m_pages; }
    // The face that says there is nothing to show, and its text.
    QWidget *messagePage() const { return m_messagePage; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *retryButton() const { return m_retry; }
    TranscriptListView *list() const { return m_list; }
    TranscriptCueModel *model() const { return m_model; }
    NeuBanner *adsBanner() const { return m_banner; }
    QPushButton *followButton() const { return m_followButton; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The part of the player's state the page reads; position and length only while this episode plays.
    struct PlayerView {
        bool current = false;
        std::optional<std::chrono::milliseconds> position;
        std::optional<std::chrono::milliseconds> duration;
        bool operator==(const PlayerView &) const = default;
    };

    void buildContent();
    // Shows one face and hands it the keyboard (`focus`, none for a face with nothing to press).
    void showPage(QWidget *page, QWidget *focus);
    void showCues(const AsyncState<QList<TranscriptCue>> &state);
    void applyPlayer(const PlayerView &view);
    void updateActive();
    void updateChrome();
    bool adsSuspected() const;
    void scrollToActive();
    void placeFollowButton();
    void paintIcons();

    ServiceRegistry &m_registry;
    PodcastEpisode m_episode;
    std::optional<TranscriptRef> m_ref;
    RegistryWatcher *m_watcher;
    PlaceTitle *m_title = nullptr;
    NeuIconButton *m_back = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_messagePage = nullptr;
    IconView *m_messageIcon = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_error = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_content = nullptr;
    NeuBanner *m_banner = nullptr;
    TranscriptCueModel *m_model = nullptr;
    TranscriptListView *m_list = nullptr;
    QPushButton *m_followButton = nullptr;
    QVariantAnimation *m_scroll = nullptr;

    TranscriptTimeline m_timeline;
    TranscriptAlignment m_alignment;
    PlayerView m_player;
    bool m_follow = true;
    bool m_bannerDismissed = false;
    std::optional<QDateTime> m_alignedAt;
    int m_lastActive = -1;
};

} // namespace mirelune
