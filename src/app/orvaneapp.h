#pragma once

#include <QDateTime>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace mirelune {

class FullWindowOverlay;
class HomeScreen;
class Messenger;
class Navigator;
class NeuThemeTransition;
class RegistryWatcher;
class ServiceRegistry;
class StreamOpener;
class TimerHandle;
struct PlayerState;
enum class UpdateSeverity;

// The application shell: theme, home screen, routes, the full-window overlays, and what application-wide events
// show: the expired-session banner, the update nudge and the playback controller's notices. It also signs in
// automatically and renews the session ahead of its expiry.
class OrvaneApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrvaneApp)
public:
    static constexpr std::chrono::seconds kRefreshAhead{60};
    static constexpr std::chrono::seconds kMinimumRefreshDelay{5};

    explicit OrvaneApp(ServiceRegistry &registry, QWidget *parent = nullptr);
    ~OrvaneApp() override;

    ServiceRegistry &registry() const { return m_registry; }
    Navigator *navigator() const { return m_navigator; }
    Messenger *messenger() const { return m_messenger; }
    HomeScreen *homeScreen() const { return m_home; }
    FullWindowOverlay *loginRecoveryOverlay() const { return m_loginRecovery; }
    FullWindowOverlay *updateRequiredOverlay() const { return m_updateRequired; }
    bool refreshScheduled() const;
    StreamOpener *streamOpener() const { return m_opener; }

    // Plays a stream address, a playlist file or a playlist on the web (see StreamOpener).
    void openStream(const QString &argument);
    // "Open stream…" (Ctrl+L).
    void showOpenStreamDialog();

    // "Song — Station · Mirelune" while something plays, less what is not known.
    static QString windowTitleFor(const PlayerState &state);

    // The application's lifecycle, from Qt's application state.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // The delay of the proactive renewal for a token expiring at `expiry`, seen at `now`.
    static std::chrono::milliseconds proactiveRefreshDelay(const QDateTime &expiry, const QDateTime &now);

private:
    void applyTheme();
    void build();
    void updateOverlays();
    void _tryAutoLogin();
    void _scheduleProactiveRefresh(const std::optional<QDateTime> &expiry);
    void showSessionExpired(bool expired);
    void nudgeUpdate(UpdateSeverity severity);
    void showNotice(const std::optional<QString> &notice, void (*clear)(ServiceRegistry &));
    void listenToPlayer();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QWidget *m_content;
    QVBoxLayout *m_bannerArea;
    Navigator *m_navigator;
    HomeScreen *m_home;
    Messenger *m_messenger;
    StreamOpener *m_opener;
    FullWindowOverlay *m_loginRecovery;
    FullWindowOverlay *m_updateRequired;
    NeuThemeTransition *m_themeTransition = nullptr;
    std::unique_ptr<TimerHandle> m_refreshTimer;
    bool m_autoLoginRunning = false;
    bool m_autoLoginQueued = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirelune
