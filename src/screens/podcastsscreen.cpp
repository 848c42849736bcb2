/*
 * Builds a page of two stacked lists, one for browsing and one for search results, above a player
 * bar. Registry watchers keep the latest value of their provider in a member and then call
 * refreshHome or refreshDiscover, which make new widgets only when the set of sections or the rows
 * under the search results differ. Search text makes a round trip: the field sets
 * podcastSearchProvider, after a delay while typing, and the watcher on it hands the text to
 * bindSearch. Adding a show runs in podcastflows through the callbacks from flowUi, which check
 * that the page or its messenger still exists, since a flow can finish after the page has closed.
 */
#include "screens/podcastsscreen.h"

#include "components/fixedrowsview.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "components/podcastrow.h"
#include "components/statepages.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/filepickerprovider.h"
#include "providers/podcastproviders.h"
#include "quillet/components/appdrawer.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/addfeeddialog.h"
#include "screens/playerbar.h"
#include "screens/podcastdetailscreen.h"
#include "screens/podcastlistparts.h"
#include "screens/podcastpreviewscreen.h"
#include "screens/podcasttrendingsection.h"
#include "theme/neutype.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace mirelune {

namespace {
// An OPML file of this size holds tens of thousands of feeds; anything larger is not one.
constexpr qint64 kMaxOpmlBytes = 16 << 20;

// Callers add their children through layout(), so the layout is installed here. Without a parent
// the box belongs to nobody until the caller hands it to a list with setLeading or setFooter.
QWidget *column(QWidget *parent = nullptr)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

// Made without a parent, so the caller has to pass it on to an owner, as refreshDiscover does with
// setFooter.
QWidget *progressRow(const QString &objectName)
{
    auto *box = new QWidget();
    box->setObjectName(objectName);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(busyBar(box), 0, Qt::AlignCenter);
    return box;
}

} // namespace

// Both lists exist before the first watch call, because the callbacks reach m_home and m_search
// through refreshHome, bindSearch and refreshDiscover. m_debounce starts as an empty handle rather
// than null, since setSearching and scheduleSearch dereference it without a check.
PodcastsScreen::PodcastsScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_searchWatcher(new RegistryWatcher(registry, this)), m_debounce(std::make_unique<TimerHandle>())
{
    setObjectName(QStringLiteral("PodcastsScreen"));
    QVBoxLayout *layout = pageLayout(this);

    m_titleBar = new NeuTitleBar(QStringLiteral("Podcasts"), this);
    m_titleBar->setObjectName(QStringLiteral("podcastsTitleBar"));
    auto *menu = new NeuIconButton(QStringLiteral("menu"), QStringLiteral("Menu"));
    menu->setObjectName(QStringLiteral("drawerButton"));
    connect(menu, &NeuIconButton::clicked, this, &PodcastsScreen::openDrawer);
    m_titleBar->setLeading(menu);
    m_searchField = new QLineEdit();
    m_searchField->setObjectName(QStringLiteral("podcastSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search podcasts..."));
    m_searchField->setClearButtonEnabled(true);
    setNeuTextRole(m_searchField, NeuTextRole::heading);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    m_searchField->hide();
    m_titleBar->addBesideTitle(m_searchField);
    // textChanged also fires when code clears the field, not only on typing, which is why
    // setSearching blocks signals around its clear().
    connect(m_searchField, &QLineEdit::textChanged, this, &PodcastsScreen::scheduleSearch);
    m_searchToggle = new NeuIconButton(QStringLiteral("search"), QStringLiteral("Search podcasts (Ctrl+F)"));
    m_searchToggle->setObjectName(QStringLiteral("podcastSearchToggle"));
    // Reads m_searching at the time of the click, so one button both opens and closes the search.
    connect(m_searchToggle, &NeuIconButton::clicked, this, [this]() { setSearching(!m_searching); });
    m_titleBar->addAction(m_searchToggle);
    m_addButton = new NeuIconButton(QStringLiteral("add"), QStringLiteral("Add podcast"));
    m_addButton->setObjectName(QStringLiteral("podcastAddButton"));
    m_addMenu = new QMenu(this);
    m_addMenu->setObjectName(QStringLiteral("podcastAddMenu"));
    m_addByUrl = m_addMenu->addAction(QStringLiteral("Add by URL"));
    m_importOpml = m_addMenu->addAction(QStringLiteral("Import OPML"));
    connect(m_addByUrl, &QAction::triggered, this, [this]() { addByUrl(); });
    connect(m_importOpml, &QAction::triggered, this, [this]() { importOpml(); });
    // popup() takes global coordinates; the point (0, height) is the button's lower left corner,
    // so the menu drops down from it.
    connect(m_addButton, &NeuIconButton::clicked, this,
            [this]() { m_addMenu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height()))); });
    m_titleBar->addAction(m_addButton);
    layout->addWidget(m_titleBar);

    m_body = new QStackedWidget(this);
    m_home = new PaginatedListView(registry, m_body);
    m_home->setObjectName(QStringLiteral("podcastCatalogue"));
    m_home->setMouseTracking(true);
    m_home->setEmptyMessage(QStringLiteral("No podcasts yet \u2014 add one with +"));
    m_home->setEmptyPadding(32);
    m_home->setSource<Podcast>(podcastShowsProvider(QString()), &PodcastRow::data);
    auto *homeRows = new PodcastRow(registry, m_home, PodcastRow::Kind::podcast);
    connect(homeRows, &PodcastRow::openRequested, this, &PodcastsScreen::openShow);
    m_home->setItemRowDelegate(homeRows);
    m_body->addWidget(m_home);

    m_search = new PaginatedListView(registry, m_body);
    m_search->setObjectName(QStringLiteral("podcastSearchResults"));
    m_search->setMouseTracking(true);
    m_search->setEmptyMessage(QStringLiteral("No matches"));
    m_search->setEmptyPadding(32);
    m_search->setSectionHeader(podcastHeading(QStringLiteral("In catalog"), QStringLiteral("inCatalogHeading")));
    auto *searchRows = new PodcastRow(registry, m_search, PodcastRow::Kind::podcast);
    connect(searchRows, &PodcastRow::openRequested, this, &PodcastsScreen::openShow);
    m_search->setItemRowDelegate(searchRows);
    m_body->addWidget(m_search);
    layout->addWidget(m_body, 1);
    layout->addWidget(new PlayerBar(registry, this));
    // Focus given to the page lands on the visible list. setSearching moves the proxy whenever it
    // swaps the lists.
    setFocusProxy(m_home);

    m_drawer = new AppDrawer(registry, QStringLiteral("podcasts"), this);

    auto *find = new QShortcut(QKeySequence::Find, this);
    // This context limits Ctrl+F to times when the focus is on this page or one of its children.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    // setSearching returns early when the search is already open, so the field is focused here as
    // well; pressing Ctrl+F again then brings the user back from the results to the field.
    connect(find, &QShortcut::activated, this, [this]() {
        setSearching(true);
        m_searchField->setFocus(Qt::ShortcutFocusReason);
    });

    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        m_signedIn = signedIn;
        refreshHome();
    });
    m_watcher->watch(subscriptionsProvider, [this](const AsyncState<QList<Podcast>> &state) {
        m_subscriptions = state;
        refreshHome();
    });
    m_watcher->watch(podcastCategoriesProvider, [this](const AsyncState<QList<PodcastCategory>> &state) {
        // A state that holds no value gives an empty list of names, and the trending section then
        // hides its chips.
        QStringList names;
        for (const PodcastCategory &c : state.valueOrNone().value_or(QList<PodcastCategory>()))
            names << c.name;
        m_categories = names;
        refreshHome();
    });
    m_watcher->watch(trendingCategoryProvider, [this](const std::optional<QString> &chosen) {
        m_chosen = chosen;
        refreshHome();
    });
    m_watcher->watch(podcastTrendingProvider, [this](const AsyncState<QList<Podcast>> &state) {
        m_trending = state;
        refreshHome();
    });
    m_watcher->watch(podcastSearchProvider, [this](const QString &text) { bindSearch(text); });
    m_watcher->watch(podcastDiscoverProvider, [this](const AsyncState<QList<Podcast>> &state) {
        m_discover = state;
        refreshDiscover();
    });

    // The subscriptions are asked for once the page is up.
    QTimer::singleShot(0, this, [this]() {
        // The zero timer fires on a later pass of the event loop, and with the page as its context
        // it is dropped if the page is destroyed first. The sign-in state is read at that moment,
        // not when the page was built.
        if (m_registry.read(signedInProvider))
            m_registry.owner(subscriptionsProvider)->load();
    });
}

// Defined here because deleting the TimerHandle in the unique_ptr needs its complete type, which
// the header only declares.
PodcastsScreen::~PodcastsScreen() = default;

// Turning the QPointer into a plain pointer needs the complete type, so this cannot be inline in
// the header, where the class is only declared.
PodcastTrendingSection *PodcastsScreen::trendingSection() const
{
    return m_trendingSection;
}

FixedRowsView *PodcastsScreen::discoverRows() const
{
    return m_discoverRows;
}

// The sign-in check comes first, so signing out empties the result at once even if m_subscriptions
// still holds a value.
QList<Podcast> PodcastsScreen::subscribed() const
{
    // While the list loads and after a failed load, nothing counts as subscribed here.
    if (!m_signedIn)
        return {};
    return m_subscriptions.valueOrNone().value_or(QList<Podcast>());
}

// Runs after any change to what the default view shows. Sections are remade only when one appears
// or goes; otherwise the existing ones just get new content. Going from two subscriptions to three
// resets the rows of the section already there, while going from none to one builds the leading
// widgets again, the trending section included.
void PodcastsScreen::refreshHome()
{
    const QList<Podcast> mine = subscribed();
    PodcastTrendingSection::Content trending;
    trending.categories = m_categories;
    trending.chosen = m_chosen;
    trending.loading = m_trending.isLoading();
    // Shows the user already subscribes to are left out, and isShown judges what remains. If both
    // of two trending shows are subscribed, nothing is loading and no category is chosen, the
    // whole trending section goes.
    trending.shows = withoutFeedsOf(m_trending.valueOrNone().value_or(QList<Podcast>()), mine);
    const bool showSubscribed = !mine.isEmpty();
    const bool showTrending = PodcastTrendingSection::isShown(trending);

    // m_homeBuilt lets the first pass through even when neither section is shown and both flags
    // still match their initial false.
    if (!m_homeBuilt || showSubscribed != m_hadSubscribed || showTrending != m_hadTrending) {
        // Another set of sections: they are made afresh (the list owns and replaces its leading components).
        m_homeBuilt = true;
        m_hadSubscribed = showSubscribed;
        m_hadTrending = showTrending;
        QList<QWidget *> leading;
        // The old widgets may live until setLeading replaces them, so these pointers are cleared
        // by hand instead of waiting for the QPointers to turn null. The code at the end would
        // otherwise fill a section that is on its way out.
        m_subscribedSection = nullptr;
        m_subscribedRows = nullptr;
        m_trendingSection = nullptr;
        if (showSubscribed) {
            QWidget *section = column();
            section->setObjectName(QStringLiteral("subscribedSection"));
            section->layout()->addWidget(
                podcastHeading(QStringLiteral("Subscribed"), QStringLiteral("subscribedHeading"), section));
            // Starts without rows; the setRows call at the end of the method fills new and kept
            // lists alike.
            m_subscribedRows = podcastRowList(
                m_registry, PodcastRow::Kind::podcast, {}, [this](const Podcast &p) { openShow(p); }, {}, section);
            m_subscribedRows->setObjectName(QStringLiteral("subscribedRows"));
            section->layout()->addWidget(m_subscribedRows);
            relayoutOnSizeChange(section, m_home);
            m_subscribedSection = section;
            leading << section;
        }
        if (showTrending) {
            m_trendingSection = new PodcastTrendingSection(
                m_registry, [this](const Podcast &p) { previewShow(p); },
                [this](const Podcast &p) { addDiscovered(p); });
            // The choice is only stored in the provider. It comes back through the watcher as
            // m_chosen, and setContent then marks the chip.
            connect(
                m_trendingSection, &PodcastTrendingSection::categoryChosen, this,
                [this](const std::optional<QString> &category) { m_registry.set(trendingCategoryProvider, category); });
            relayoutOnSizeChange(m_trendingSection, m_home);
            leading << m_trendingSection;
        }
        // The heading sets the catalogue apart from the sections above it, so it is left out when
        // there are none.
        if (!leading.isEmpty())
            leading << podcastHeading(QStringLiteral("Browse"), QStringLiteral("browseHeading"));
        m_home->setLeading(leading);
    }
    // The row callback holds its own copy of the list, because it is called after this method has
    // returned. QList shares its data, so the copy is cheap.
    if (m_subscribedRows)
        m_subscribedRows->setRows(static_cast<int>(mine.size()),
                                  [mine](int i, int role) { return PodcastRow::data(mine.at(i), role); });
    if (m_trendingSection)
        m_trendingSection->setContent(trending);
}

// Points the search list and the match watcher at the catalogue query for the text. m_boundSearch
// is an optional, so the first call binds whatever the text is, and later calls with the same text
// do nothing. The match watch sits alone in m_searchWatcher, so clearing it drops the previous
// query's watch and leaves those in m_watcher in place.
void PodcastsScreen::bindSearch(const QString &text)
{
    if (m_boundSearch == text)
        return;
    m_boundSearch = text;
    m_search->setSource<Podcast>(podcastShowsProvider(text), &PodcastRow::data);
    m_searchWatcher->clear();
    // Each new catalogue state filters the discoveries again, so a show that the catalogue turns
    // up late disappears from the Discover rows.
    m_searchWatcher->watch(podcastShowsProvider(text), [this](const PagedState<Podcast> &state) {
        m_catalogueMatches = state.items;
        refreshDiscover();
    });
}

// Rebuilds the footer of the search list only when its key changes. The key has one entry per show
// found, a single "loading" entry, or none. Found shows win over the loading state, so results
// that are present stay up during a reload. If three shows were found and the catalogue then lists
// one of them, the key shrinks from three entries to two and the rows are made again.
void PodcastsScreen::refreshDiscover()
{
    // What the index found, less the shows the catalogue matches already list.
    const QList<Podcast> found =
        withoutFeedsOf(m_discover.valueOrNone().value_or(QList<Podcast>()), m_catalogueMatches);
    QStringList key;
    if (!found.isEmpty()) {
        // The newline keeps address and title apart, so moving characters from one to the other
        // gives a different key. It also keeps a show's entry from equalling the plain "loading"
        // one.
        for (const Podcast &p : found)
            key << p.feedUrl + QLatin1Char('\n') + p.title;
    } else if (m_discover.isLoading()) {
        key << QStringLiteral("loading");
    }
    // An unset optional differs from an empty list, so the first call gets past this check even
    // with nothing to show.
    if (m_footerKey == key)
        return;
    m_footerKey = key;
    // Only the first branch below makes rows, so the pointer is cleared for the other two, as the
    // header promises null while no rows are shown.
    m_discoverRows = nullptr;
    if (!found.isEmpty()) {
        QWidget *section = column();
        section->setObjectName(QStringLiteral("discoverSection"));
        section->layout()->addWidget(
            podcastHeading(QStringLiteral("Discover"), QStringLiteral("discoverHeading"), section));
        m_discoverRows = podcastRowList(
            m_registry, PodcastRow::Kind::discovery, found, [this](const Podcast &p) { previewShow(p); },
            [this](const Podcast &p) { addDiscovered(p); }, section);
        m_discoverRows->setObjectName(QStringLiteral("discoverRows"));
        section->layout()->addWidget(m_discoverRows);
        m_search->setFooter({section});
    } else if (m_discover.isLoading()) {
        m_search->setFooter({progressRow(QStringLiteral("discoverLoading"))});
    } else {
        m_search->setFooter({});
    }
}

// Swaps the title bar, the visible list and the focus proxy together. The early return keeps a
// repeated call from clearing the text or moving the focus.
void PodcastsScreen::setSearching(bool on)
{
    if (on == m_searching)
        return;
    m_searching = on;
    m_titleBar->setTitleVisible(!on);
    m_searchField->setVisible(on);
    m_addButton->setVisible(!on);
    m_searchToggle->setIconName(on ? QStringLiteral("close") : QStringLiteral("search"));
    m_searchToggle->setToolTip(on ? QStringLiteral("Close search (Esc)") : QStringLiteral("Search podcasts (Ctrl+F)"));
    if (on) {
        // The search text is kept for the run; a page opened afresh starts from its own empty field.
        if (m_registry.read(podcastSearchProvider) != m_searchField->text().trimmed())
            m_registry.set(podcastSearchProvider, m_searchField->text().trimmed());
        m_body->setCurrentWidget(m_search);
        setFocusProxy(m_search);
        m_searchField->setFocus(Qt::OtherFocusReason);
    } else {
        // Closing the search clears it at once, without waiting for the debounce.
        m_debounce->cancel();
        {
            // Without the blocker, clear() would emit textChanged and scheduleSearch would start
            // the timer that was just cancelled.
            const QSignalBlocker block(m_searchField);
            m_searchField->clear();
        }
        m_registry.set(podcastSearchProvider, QString());
        m_body->setCurrentWidget(m_home);
        setFocusProxy(m_home);
        // The field is hidden by now, so the focus goes to the button that is visible in both
        // modes. That also keeps it inside the page, where Ctrl+F needs it.
        m_searchToggle->setFocus(Qt::OtherFocusReason);
    }
}

// The field is read when the timer fires, not when the key is pressed, so the search uses the text
// as it stands then. Trimming means that a trailing space gives the same text again, for which
// bindSearch does nothing. The QPointer covers a timer that fires after the page is gone.
void PodcastsScreen::scheduleSearch()
{
    QPointer<PodcastsScreen> self(this);
    *m_debounce = m_registry.read(clockProvider)->singleShot(kSearchDebounce, [self]() {
        if (self)
            self->m_registry.set(podcastSearchProvider, self->m_searchField->text().trimmed());
    });
}

void PodcastsScreen::openDrawer()
{
    m_drawer->open();
}

void PodcastsScreen::openShow(const Podcast &podcast)
{
    openPodcastDetail(m_registry, this, podcast);
}

// Used for trending and Discover rows, whose shows the catalogue may not hold yet; subscribed and
// catalogue rows go to openShow instead.
void PodcastsScreen::previewShow(const Podcast &podcast)
{
    openPodcastPreview(m_registry, this, podcast);
}

// Gathers what an add flow needs from the page. The callbacks hold QPointers by value, so a flow
// that resumes after the page was destroyed gets an empty answer or no effect instead of a
// dangling pointer.
PodcastFlowUi PodcastsScreen::flowUi()
{
    PodcastFlowUi ui;
    ui.screen = this;
    // The window's message area outlives this page, so a failure after it closed is still told.
    const QPointer<Messenger> messenger = Messenger::of(this);
    ui.showMessage = [messenger](const QString &text) {
        if (messenger)
            messenger->showSnackBar(text);
    };
    ui.hideMessage = [messenger]() {
        if (messenger)
            messenger->hideCurrentSnackBar();
    };
    const QPointer<PodcastsScreen> self(this);
    // This lambda and the next return a task without being coroutines themselves, so their
    // captured pointer is read only during the call and not after a suspension.
    ui.askFeedUrl = [self]() -> QCoro::Task<std::optional<QString>> {
        // The inner lambda is a coroutine on a temporary object, which works because it captures
        // nothing that would have to outlive that object.
        if (!self)
            return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        // An asker set with setFeedUrlAsker takes the place of the dialog.
        return self->m_askFeedUrl ? self->m_askFeedUrl() : self->askFeedUrlWithDialog();
    };
    ui.pickOpmlFile = [self]() -> QCoro::Task<std::optional<QByteArray>> {
        if (!self)
            return []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; }();
        return self->pickOpmlFile();
    };
    ui.openPodcast = [self](const Podcast &podcast) {
        if (self)
            self->openShow(podcast);
    };
    return ui;
}

// The menu action drops the returned task. A QCoro task starts at once and runs on without its
// Task object, so the flow still completes.
QCoro::Task<> PodcastsScreen::addByUrl()
{
    return podcastflows::addByUrl(&m_registry, flowUi());
}

QCoro::Task<> PodcastsScreen::importOpml()
{
    return podcastflows::importOpml(&m_registry, flowUi());
}

QCoro::Task<> PodcastsScreen::addDiscovered(const Podcast &podcast)
{
    return podcastflows::addDiscovered(&m_registry, flowUi(), podcast);
}

// The dialog's parent is the window, so closing this page does not destroy it, and no member is
// used after the wait. open() returns at once, and finished cannot be missed because control does
// not reach the event loop before the co_await.
QCoro::Task<std::optional<QString>> PodcastsScreen::askFeedUrlWithDialog()
{
    const QPointer<AddFeedDialog> dialog = new AddFeedDialog(window());
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QString url = dialog->url();
    // Deletion is deferred because this code may be running from within the dialog's own finished
    // signal. It comes before the result check, so a cancelled dialog is freed too.
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return url;
}

QCoro::Task<std::optional<QByteArray>> PodcastsScreen::pickOpmlFile()
{
    // Nothing of this screen is touched once the dialog is open: the screen may be gone when the user answers.
    const std::shared_ptr<FilePicker> picker = m_registry.read(filePickerProvider);
    // The picker's shared_ptr lives in the coroutine frame, so the picker stays alive until the
    // user answers.
    QCoro::Task<std::optional<QString>> asking = picker->openFile(
        FileRequest{QStringLiteral("Import OPML"), QDir::homePath(), {QStringLiteral("OPML files (*.opml *.xml)")}});
    const std::optional<QString> path = co_await std::move(asking);
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    // The size is checked before reading, which bounds the memory used: 16 << 20 is 16,777,216
    // bytes, and a file of exactly that size is still read. A file that cannot be opened or is too
    // large gives the same empty result as a cancelled dialog.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxOpmlBytes)
        co_return std::nullopt;
    co_return file.readAll();
}

// Returning without calling the base class leaves the event accepted, so an Escape handled here
// does not travel on to the parent widgets. With a dialog open over the page, Escape falls through
// to the default handling.
void PodcastsScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !dialogOpenOver(this)) {
        // Esc closes the search first, then the page.
        if (m_searching)
            setSearching(false);
        else if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mirelune
