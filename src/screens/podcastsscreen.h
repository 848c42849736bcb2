#pragma once

#include "core/asyncstate.h"
#include "models/podcast.h"
#include "providers/podcastaddflows.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QStackedWidget;

namespace mirelune {

class AppDrawer;
class FixedRowsView;
class NeuIconButton;
class NeuTitleBar;
class PaginatedListView;
class PodcastTrendingSection;
class RegistryWatcher;
class ServiceRegistry;
class TimerHandle;

// The podcasts page ("/podcasts"): the user's subscriptions, the trending shows by category and the catalogue;
// its search looks through the catalogue and the backend's podcast index. Shows are added by address, from an OPML
// file or with the "Add" button of a show found in the index.
class PodcastsScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastsScreen)
public:
    static constexpr std::chrono::milliseconds kSearchDebounce{180};

    using FeedUrlAsker = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit PodcastsScreen(ServiceRegistry &registry, QWidget *parent = nullptr);
    ~PodcastsScreen() override;

    // A stand-in for the "Add podcast by URL" dialog; none restores it. The OPML file comes from the platform's
    // file picker (filePickerProvider).
    void setFeedUrlAsker(FeedUrlAsker asker) { m_askFeedUrl = std::move(asker); }

    void setSearching(bool on);
    bool searching() const { return m_searching; }
    void openDrawer();

    QLineEdit *searchField() const { return m_searchField; }
    NeuIconButton *searchToggle() const { return m_searchToggle; }
    NeuIconButton *addButton() const { return m_addButton; }
    QAction *addByUrlAction() const { return m_addByUrl; }
    QAction *importOpmlAction() const { return m_importOpml; }
    AppDrawer *drawer() const { return m_drawer; }
    // The default view and the search view.
    PaginatedListView *catalogueList() const { return m_home; }
    PaginatedListView *searchList() const { return m_search; }
    // The sections of the default view, null while not shown.
    QWidget *subscribedSection() const { return m_subscribedSection; }
    PodcastTrendingSection *trendingSection() const;
    // The discovery results under the search view's catalogue matches, null while not shown.
    FixedRowsView *discoverRows() const;

    // Runs the flows of the add menu and of a discovery row's "Add" button.
    QCoro::Task<> addByUrl();
    QCoro::Task<> importOpml();
    QCoro::Task<> addDiscovered(const Podcast &podcast);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void scheduleSearch();
    void bindSearch(const QString &text);
    void refreshHome();
    void refreshDiscover();
    void openShow(const Podcast &podcast);
    void previewShow(const Podcast &podcast);
    QList<Podcast> subscribed() const;
    PodcastFlowUi flowUi();
    QCoro::Task<std::optional<QString>> askFeedUrlWithDialog();
    QCoro::Task<std::optional<QByteArray>> pickOpmlFile();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    RegistryWatcher *m_searchWatcher;
    NeuTitleBar *m_titleBar;
    QLineEdit *m_searchField;
    NeuIconButton *m_searchToggle;
    NeuIconButton *m_addButton;
    QMenu *m_addMenu;
    QAction *m_addByUrl;
    QAction *m_importOpml;
    QStackedWidget *m_body;
    PaginatedListView *m_home;
    PaginatedListView *m_search;
    AppDrawer *m_drawer;
    FeedUrlAsker m_askFeedUrl;
    std::unique_ptr<TimerHandle> m_debounce;
    bool m_searching = false;

    // What the default view shows.
    bool m_signedIn = false;
    AsyncState<QList<Podcast>> m_subscriptions = AsyncState<QList<Podcast>>::loading();
    AsyncState<QList<Podcast>> m_trending = AsyncState<QList<Podcast>>::loading();
    QStringList m_categories;
    std::optional<QString> m_chosen;
    bool m_homeBuilt = false;
    bool m_hadSubscribed = false;
    bool m_hadTrending = false;
    QPointer<QWidget> m_subscribedSection;
    QPointer<FixedRowsView> m_subscribedRows;
    QPointer<PodcastTrendingSection> m_trendingSection;

    // What the search view shows.
    std::optional<QString> m_boundSearch;
    QList<Podcast> m_catalogueMatches;
    AsyncState<QList<Podcast>> m_discover = AsyncState<QList<Podcast>>::loading();
    std::optional<QStringList> m_footerKey;
    QPointer<FixedRowsView> m_discoverRows;
};

} // namespace mirelune
