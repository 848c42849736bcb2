/*
 * Lays out the start page and keeps its tabs, search and add button in step with the registry. The
 * configured tabs and the recordings flag both lead to applyTabs(), the sign-in state to
 * maybeJumpToMyStations(). Tab changes reach onTabSettled(), which turns the page and refreshes
 * the add button. Search mode swaps the body between the tab pages and the results, and typed text
 * goes to searchQueryProvider after a short delay. The add button floats above the layout, so its
 * position is computed by hand.
 */
#include "screens/homescreen.h"

#include "components/iconpainter.h"
#include "components/neuiconbutton.h"
#include "components/neutabbar.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "providers/radioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/components/appdrawer.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/browsescreen.h"
#include "screens/mystationsbody.h"
#include "screens/playerbar.h"
#include "screens/stationsearchresults.h"
#include "theme/neucolors.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelune {

namespace {
const QString kMyStations = QStringLiteral("myStations");
constexpr int kAddButtonMargin = 24;
} // namespace

// m_debounce starts with an empty handle, so search can be left, which cancels it, before anything
// has been typed.
HomeScreen::HomeScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_debounce(std::make_unique<TimerHandle>())
{
    setObjectName(QStringLiteral("HomeScreen"));
    QVBoxLayout *layout = pageLayout(this);

    m_titleBar = new NeuTitleBar(QStringLiteral("Mirelune"), this);
    m_titleBar->setObjectName(QStringLiteral("homeTitleBar"));
    auto *menu = new NeuIconButton(QStringLiteral("menu"), QStringLiteral("Menu"));
    menu->setObjectName(QStringLiteral("drawerButton"));
    connect(menu, &NeuIconButton::clicked, this, &HomeScreen::openDrawer);
    m_titleBar->setLeading(menu);
    m_searchField = new QLineEdit();
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search stations..."));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->hide();
    m_titleBar->addBesideTitle(m_searchField);
    connect(m_searchField, &QLineEdit::textChanged, this, &HomeScreen::scheduleSearch);
    m_searchToggle = new NeuIconButton(QStringLiteral("search"), QStringLiteral("Search stations (Ctrl+F)"));
    m_searchToggle->setObjectName(QStringLiteral("searchToggle"));
    connect(m_searchToggle, &NeuIconButton::clicked, this, [this]() { setSearchMode(!m_searchMode); });
    m_titleBar->addAction(m_searchToggle);
    auto *openStream = new NeuIconButton(QStringLiteral("add_link"), QStringLiteral("Open stream\u2026 (Ctrl+L)"));
    openStream->setObjectName(QStringLiteral("openStreamButton"));
    connect(openStream, &NeuIconButton::clicked, this, [this]() {
        // Until an action has been set, a click does nothing.
        if (m_openStream)
            m_openStream();
    });
    m_titleBar->addAction(openStream);
    layout->addWidget(m_titleBar);

    m_tabBar = new NeuTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("homeTabs"));
    m_tabBar->setExpanding(true);
    layout->addWidget(m_tabBar);

    m_bannerSlot = new QVBoxLayout();
    m_bannerSlot->setSpacing(0);
    layout->addLayout(m_bannerSlot);

    m_body = new QStackedWidget(this);
    m_tabPages = new QStackedWidget(m_body);
    m_tabPages->setObjectName(QStringLiteral("homeTabPages"));
    m_body->addWidget(m_tabPages);
    layout->addWidget(m_body, 1);

    m_playerBarSlot = new QVBoxLayout();
    m_playerBarSlot->setSpacing(0);
    m_playerBarSlot->addWidget(new PlayerBar(registry, this));
    layout->addLayout(m_playerBarSlot);

    m_addButton = new QPushButton(this);
    m_addButton->setObjectName(QStringLiteral("addStationButton"));
    m_addButton->setProperty("neuVariant", QStringLiteral("fab"));
    m_addButton->setToolTip(QStringLiteral("Add a station"));
    m_addButton->setAccessibleName(QStringLiteral("Add a station"));
    m_addButton->setIconSize(QSize(24, 24));
    m_addButton->hide();
    connect(m_addButton, &QPushButton::clicked, this, [this]() {
        if (m_newStation)
            m_newStation();
    });

    m_drawer = new AppDrawer(registry, QStringLiteral("radio"), this);

    auto *find = new QShortcut(QKeySequence::Find, this);
    // The shortcut fires only while the focus is on this page or on one of its children.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this]() {
        // This does nothing when search is already open, so the focus is set separately to bring
        // the cursor back to the field.
        setSearchMode(true);
        m_searchField->setFocus(Qt::ShortcutFocusReason);
    });

    // The page follows the tab once the selection has settled.
    connect(m_tabBar, &QTabBar::currentChanged, this, &HomeScreen::onTabSettled);

    // The watches come after all widgets, because their callbacks reach the tab bar, the pages,
    // the add button and the drawer. Each callback stores its value and works from the stored
    // ones, so the order in which they arrive does not matter.
    m_watcher->watch(
        navConfigProvider, [](const NavConfig &nav) { return nav.homeTabs; },
        [this](const QStringList &homeTabs) {
            m_homeTabs = homeTabs;
            applyTabs();
        });
    m_watcher->watch(flagProvider(QStringLiteral("recordings")), [this](bool on) {
        m_recordingsOn = on;
        applyTabs();
    });
    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        m_signedIn = signedIn;
        maybeJumpToMyStations();
    });
}

// Defined here because the header only declares TimerHandle, and unique_ptr needs the complete
// type to delete it.
HomeScreen::~HomeScreen() = default;

// Keeps the configured order. "browse", "recordings", "myStations" with the flag off gives
// "browse", "myStations".
QStringList HomeScreen::visibleTabs(const QStringList &homeTabs, bool recordingsOn)
{
    QStringList tabs;
    for (const QString &name : homeTabs) {
        if (name != QLatin1String("recordings") || recordingsOn)
            tabs << name;
    }
    return tabs;
}

QString HomeScreen::tabLabel(const QString &name)
{
    if (name == QLatin1String("browse"))
        return QStringLiteral("Browse");
    if (name == kMyStations)
        return QStringLiteral("My Stations");
    return QStringLiteral("Recordings");
}

void HomeScreen::setOpenStreamAction(std::function<void()> action)
{
    m_openStream = std::move(action);
}

void HomeScreen::setNewStationAction(std::function<void()> action)
{
    m_newStation = std::move(action);
    // The button depends on the action being set, so its visibility is worked out again.
    updateAddButton();
}

void HomeScreen::applyTabs()
{
    const QStringList tabs = visibleTabs(m_homeTabs, m_recordingsOn);
    if (tabs == m_tabs)
        return;
    // The selection is kept by position, not by name. With index 2 of three tabs selected, two new
    // tabs give index 1, while three new tabs keep index 2 even if another name now stands there.
    int index = m_tabBar->currentIndex();
    // A new number of tabs keeps the selection while it is still valid, else selects the last tab.
    if (tabs.size() != m_tabs.size() && index >= static_cast<int>(tabs.size()))
        index = static_cast<int>(tabs.size()) - 1;
    // An empty tab bar reports -1, as on the first call; that becomes the first tab.
    index = std::max(index, 0);
    m_tabs = tabs;
    {
        // Unblocked, the changes below would emit currentChanged and turn pages in the middle of
        // the rebuild.
        const QSignalBlocker block(m_tabBar);
        while (m_tabBar->count() > 0)
            m_tabBar->removeTab(0);
        // The pages are taken out but not deleted: m_bodies still points to them, and a tab that
        // returns gets its old page back with its state.
        while (m_tabPages->count() > 0)
            m_tabPages->removeWidget(m_tabPages->widget(0));
        for (const QString &name : tabs) {
            m_tabBar->addTab(tabLabel(name));
            m_tabPages->addWidget(tabBody(name));
        }
        // Without tabs this comes to -1, which selects nothing.
        m_tabBar->setCurrentIndex(std::min(index, static_cast<int>(tabs.size()) - 1));
    }
    // The blocked tab bar reported nothing, so the page and the add button are brought up to date
    // by hand.
    onTabSettled(m_tabBar->currentIndex());
    maybeJumpToMyStations();
}

QWidget *HomeScreen::tabBody(const QString &name)
{
    // Built once per name and reused at each later rebuild.
    if (auto it = m_bodies.find(name); it != m_bodies.end())
        return it->second;
    QWidget *body = nullptr;
    if (name == QLatin1String("browse")) {
        body = new BrowseScreen(m_registry, m_tabPages);
    } else if (name == kMyStations) {
        body = new MyStationsBody(m_registry, m_tabPages);
    } else {
        // The recordings bring their own body.
        body = new QWidget(m_tabPages);
        body->setProperty("neuPage", true);
        body->setAttribute(Qt::WA_StyledBackground);
    }
    body->setObjectName(name + QStringLiteral("Tab"));
    m_bodies[name] = body;
    return body;
}

void HomeScreen::maybeJumpToMyStations()
{
    const int target = static_cast<int>(m_tabs.indexOf(kMyStations));
    // The jump happens at most once and only from the first tab, so a user who has already chosen
    // another tab stays there. The target is -1 when the tab is missing and 0 when it is already
    // first; neither needs a jump.
    if (!m_signedIn || m_jumpedToMyStations || m_tabBar->currentIndex() != 0 || target <= 0)
        return;
    // Set before the timer runs, so a second call in between does not queue another jump.
    m_jumpedToMyStations = true;
    QTimer::singleShot(0, this, [this]() {
        // Looked up again, since the tabs may have been rebuilt before the timer fires.
        const int index = static_cast<int>(m_tabs.indexOf(kMyStations));
        if (index > 0)
            m_tabBar->setCurrentIndex(index);
    });
}

void HomeScreen::onTabSettled(int index)
{
    // An index of -1, from a bar without tabs, leaves the page alone but still updates the button.
    if (index >= 0 && index < m_tabPages->count())
        m_tabPages->setCurrentIndex(index);
    updateAddButton();
}

void HomeScreen::setSearchMode(bool on)
{
    if (on == m_searchMode)
        return;
    m_searchMode = on;
    m_titleBar->setTitleVisible(!on);
    m_searchField->setVisible(on);
    m_tabBar->setVisible(!on);
    m_searchToggle->setIconName(on ? QStringLiteral("close") : QStringLiteral("search"));
    m_searchToggle->setToolTip(on ? QStringLiteral("Close search (Esc)") : QStringLiteral("Search stations (Ctrl+F)"));
    if (on) {
        // Made at the first search and kept for later ones.
        if (!m_searchResults) {
            m_searchResults = new StationSearchResults(m_registry, m_body);
            m_body->addWidget(m_searchResults);
        }
        m_body->setCurrentWidget(m_searchResults);
        m_searchField->setFocus(Qt::OtherFocusReason);
    } else {
        // Leaving search clears the results at once, without waiting for the debounce.
        m_debounce->cancel();
        {
            // Unblocked, clearing the field would call scheduleSearch() and start a new timer
            // right after the cancel.
            const QSignalBlocker block(m_searchField);
            m_searchField->clear();
        }
        m_registry.set(searchQueryProvider, QString());
        m_body->setCurrentWidget(m_tabPages);
        m_searchToggle->setFocus(Qt::OtherFocusReason);
    }
    updateAddButton();
}

void HomeScreen::scheduleSearch()
{
    // The callback is handed to the clock and may run after this screen is gone, hence the guarded
    // pointer. It reads the field when it fires, so the query is the text of that moment.
    QPointer<HomeScreen> self(this);
    *m_debounce = m_registry.read(clockProvider)->singleShot(kSearchDebounce, [self]() {
        if (self)
            self->m_registry.set(searchQueryProvider, self->m_searchField->text().trimmed());
    });
}

void HomeScreen::openDrawer()
{
    m_drawer->open();
}

void HomeScreen::updateAddButton()
{
    const int index = m_tabBar->currentIndex();
    const bool onMyStations = index >= 0 && index < m_tabs.size() && m_tabs.at(index) == kMyStations;
    const bool show = onMyStations && !m_searchMode && m_newStation;
    if (show) {
        // Drawn anew each time the button is shown, so the icon takes the colours then in force.
        m_addButton->setIcon(IconPainter::icon(QStringLiteral("add"), NeuColors::of(this).tokens.onAccent));
        placeAddButton();
        // The order matters: the button rises above the page, then the drawer above the button, so
        // that an open drawer covers it.
        m_addButton->raise();
        m_drawer->raise();
    }
    m_addButton->setVisible(show);
}

void HomeScreen::placeAddButton()
{
    // The button is at least 56 by 56 and sits 24 from the right edge and 24 above the player bar.
    // In a page of 800 by 600 with a bar 80 high, bottom is 600 - 24 - 80 = 496, which puts a
    // button of the least size at x 720, y 440.
    const QSize size = m_addButton->sizeHint().expandedTo(QSize(56, 56));
    int bottom = height() - kAddButtonMargin;
    if (m_playerBarSlot->count() > 0)
        bottom -= m_playerBarSlot->geometry().height();
    m_addButton->setGeometry(width() - kAddButtonMargin - size.width(), bottom - size.height(), size.width(),
                             size.height());
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void HomeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape gets here when the focused child leaves it unhandled; outside search mode it goes on
    // to the base class.
    if (event->key() == Qt::Key_Escape && m_searchMode) {
        setSearchMode(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mirelune
