#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mirelune {

class AppDrawer;
class NeuIconButton;
class NeuTabBar;
class NeuTitleBar;
class RegistryWatcher;
class ServiceRegistry;
class TimerHandle;

// The first screen: the title bar with the station search, the home tabs the backend configures, the handoff
// banner above the content and the player bar below it, and the drawer.
class HomeScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    static constexpr std::chrono::milliseconds kSearchDebounce{180};

    explicit HomeScreen(ServiceRegistry &registry, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // The visible home tabs for the configured ones and the "recordings" flag.
    static QStringList visibleTabs(const QStringList &homeTabs, bool recordingsOn);
    static QString tabLabel(const QString &name);

    // Where the add button leads; without it the button is not shown.
    void setNewStationAction(std::function<void()> action);
    // What the title bar's "Open stream" button does.
    void setOpenStreamAction(std::function<void()> action);

    void setSearchMode(bool on);
    bool searchMode() const { return m_searchMode; }
    void openDrawer();

    QStringList tabs() const { return m_tabs; }
    NeuTabBar *tabBar() const { return m_tabBar; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *addButton() const { return m_addButton; }
    AppDrawer *drawer() const { return m_drawer; }
    // Slots the handoff banner and the player bar go into.
    QVBoxLayout *bannerSlot() const { return m_bannerSlot; }
    QVBoxLayout *playerBarSlot() const { return m_playerBarSlot; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyTabs();
    void maybeJumpToMyStations();
    void onTabSettled(int index);
    void scheduleSearch();
    void updateAddButton();
    void placeAddButton();
    QWidget *tabBody(const QString &name);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    NeuTitleBar *m_titleBar;
    NeuIconButton *m_searchToggle;
    QLineEdit *m_searchField;
    NeuTabBar *m_tabBar;
    QVBoxLayout *m_bannerSlot;
    QStackedWidget *m_body;
    QStackedWidget *m_tabPages;
    QWidget *m_searchResults = nullptr;
    QVBoxLayout *m_playerBarSlot;
    QPushButton *m_addButton;
    AppDrawer *m_drawer;
    std::function<void()> m_newStation;
    std::function<void()> m_openStream;
    QStringList m_homeTabs;
    bool m_recordingsOn = true;
    bool m_signedIn = false;
    QStringList m_tabs;
    std::map<QString, QWidget *> m_bodies;
    bool m_searchMode = false;
    bool m_jumpedToMyStations = false;
    std::unique_ptr<TimerHandle> m_debounce;
};

} // namespace mirelune
