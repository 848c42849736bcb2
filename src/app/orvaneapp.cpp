/*
 * Forms the shell of the main window: a content area with room for banners and a navigator, plus
 * two overlays that can cover it. The constructor builds the widgets first and then registers
 * watchers whose callbacks use them. From there registry state drives the shell: changes restyle
 * the application, start sign-in attempts, set the refresh timer, switch overlays and show
 * messages. Work that finishes later reaches the shell and the registry through QPointers or a
 * context object, because either may be gone by then.
 */
#include "app/orvaneapp.h"

#include "app/loginrecoveryoverlay.h"
#include "app/openstreamdialog.h"
#include "app/routes.h"
#include "app/streamopener.h"
#include "app/updaterequiredoverlay.h"
#include "app/updatetexts.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "core/apperror.h"
#include "core/clockprovider.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"
#include "providers/playlistproviders.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/homescreen.h"
#include "screens/stationeditscreen.h"
#include "services/configapi.h"
#include "theme/brightness.h"
#include "theme/neucolors.h"
#include "theme/neutheme.h"
#include "theme/neuthemetransition.h"
#include "theme/neutokensprovider.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// Goes through the ways to sign in by order: a completed callback ends the attempt, an interrupted
// login is resumed, and otherwise tryAutoUnlock runs. Exceptions end here as a log line, so
// _tryAutoLogin can clear its running flag straight after the await.
QCoro::Task<> runAutoLogin(QPointer<ServiceRegistry> registry)
{
    try {
        const std::shared_ptr<OidcLoginService> login = registry->read(oidcLoginProvider);
        if (login->completeWebLoginIfCallback())
            co_return;
        if (login->hasInterruptedLogin()) {
            // The watcher on this provider shows the recovery overlay and disables the content, so
            // the flag has to go back to false on failure too.
            registry->set(loginRecoveringProvider, true);
            std::exception_ptr failure;
            try {
                QCoro::Task<> resume = login->resumeInterruptedLogin();
                co_await std::move(resume);
            } catch (...) {
                // Kept for later instead of leaving at once, so that the flag is cleared first;
                // the rethrow below then takes it to the log.
                failure = std::current_exception();
            }
            if (registry)
                registry->set(loginRecoveringProvider, false);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            co_await tryAutoUnlock(registry);
        }
    } catch (...) {
        qCWarning(lcApp).noquote() << QStringLiteral("OIDC auto-login failed: ") +
                                          describeException(std::current_exception()).message;
    }
}

} // namespace

OrvaneApp::OrvaneApp(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_refreshTimer(std::make_unique<TimerHandle>())
{
    setObjectName(QStringLiteral("OrvaneApp"));
    setWindowTitle(QStringLiteral("Mirelune"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("shellContent"));
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    m_bannerArea = new QVBoxLayout();
    m_bannerArea->setSpacing(0);
    contentLayout->addLayout(m_bannerArea);
    m_navigator = new Navigator(m_content);
    contentLayout->addWidget(m_navigator, 1);
    layout->addWidget(m_content, 1);
    m_messenger = new Messenger(this, m_bannerArea, registry.read(clockProvider));
    auto resolver = registry.read(playlistResolverProvider);
    // The opener may report after the messenger is gone, so its callback holds a QPointer and
    // drops the message in that case.
    QPointer<Messenger> messenger(m_messenger);
    m_opener = new StreamOpener(
        registry, std::move(resolver),
        [messenger](const QString &message) {
            if (!messenger)
                return;
            messenger->hideCurrentSnackBar();
            messenger->showSnackBar(message);
        },
        this);

    m_home = new HomeScreen(registry, m_navigator);
    m_home->setNewStationAction([this]() { m_navigator->push(new StationEditScreen(m_registry, std::nullopt)); });
    m_home->setOpenStreamAction([this]() { showOpenStreamDialog(); });
    auto *openStream = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    openStream->setObjectName(QStringLiteral("openStreamShortcut"));
    openStream->setContext(Qt::WindowShortcut);
    connect(openStream, &QShortcut::activated, this, &OrvaneApp::showOpenStreamDialog);
    m_navigator->setHome(m_home);
    m_navigator->setRoutes(routeNames(), [this](const QString &name) { return buildRoute(m_registry, name); });

    // Both overlays are children of the shell and not of m_content, so they stay enabled while the
    // content is disabled.
    m_loginRecovery = new LoginRecoveryOverlay(this);
    m_updateRequired = new UpdateRequiredOverlay(registry, ConfigApi::platformName(), this);

    m_watcher->watch(neuTokensProvider, [this](const NeuTokens &) { applyTheme(); });
    m_watcher->watch(themeModeProvider, [this](const ThemeMode &) { applyTheme(); });
    m_watcher->watch(storeProvider, [this](const QuilletState &) { build(); });
    // The selector hands on the expiry alone, the one part of the store that the refresh timer
    // depends on.
    m_watcher->watch(
        storeProvider, [](const QuilletState &s) { return s.tokenExpiry; },
        [this](const std::optional<QDateTime> &expiry) { _scheduleProactiveRefresh(expiry); });
    m_watcher->watch(loginRecoveringProvider, [this](bool) { updateOverlays(); });
    m_watcher->watch(updateSeverityProvider, [this](UpdateSeverity) { updateOverlays(); });
    m_watcher->listen(updateSeverityProvider, [this](UpdateSeverity, UpdateSeverity next) { nudgeUpdate(next); });
    m_watcher->listen(sessionExpiredProvider, [this](bool, bool next) { showSessionExpired(next); });
    // The playback controller starts its engine when first asked; that waits until the window has painted.
    QTimer::singleShot(0, this, [this]() { listenToPlayer(); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
}

OrvaneApp::~OrvaneApp()
{
    m_refreshTimer->cancel();
}

bool OrvaneApp::refreshScheduled() const
{
    return m_refreshTimer->active();
}

// Runs for a change of the tokens or of the theme mode, and reads both afresh. The first call
// creates the transition and applies the colours directly; later calls only set a new target, and
// the transition's callback applies the colours it is given.
void OrvaneApp::applyTheme()
{
    const NeuColors target =
        NeuColors::of(m_registry.read(neuTokensProvider), brightnessFor(m_registry.read(themeModeProvider)));
    if (!m_themeTransition) {
        m_themeTransition = new NeuThemeTransition(
            target,
            [this](const NeuColors &colors) {
                if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
                    buildNeuTheme(colors).applyTo(*app);
                else
                    buildNeuTheme(colors).applyTo(window());
            },
            this);
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            buildNeuTheme(target).applyTo(*app);
        return;
    }
    m_themeTransition->setTarget(target);
}

// Despite its name this builds no widgets: it queues an automatic sign-in once the store is
// hydrated, unless the user is authenticated or has signed out. It runs on store changes, and the
// queued flag folds several of them in one event loop turn into a single attempt.
void OrvaneApp::build()
{
    const QuilletState &store = m_registry.read(storeProvider);
    if (store.hydrated && !m_registry.owner(storeProvider)->isOidcAuthenticated() && !store.signedOut &&
        !m_autoLoginQueued) {
        // After this frame; the running flag keeps it to one at a time.
        m_autoLoginQueued = true;
        QTimer::singleShot(0, this, [this]() {
            // Cleared before the attempt, so a store change during it can queue another; the
            // running flag turns that one away if it comes too early.
            m_autoLoginQueued = false;
            _tryAutoLogin();
        });
    }
}

// Recovery takes precedence over a required update. With both true only the recovery overlay
// shows; when recovery ends, the update overlay takes its place and the content stays disabled
// throughout.
void OrvaneApp::updateOverlays()
{
    const bool recovering = m_registry.read(loginRecoveringProvider);
    const bool updateRequired = m_registry.read(updateSeverityProvider) == UpdateSeverity::required;
    m_loginRecovery->setVisible(recovering);
    m_updateRequired->setVisible(updateRequired && !recovering);
    // Disabled content takes no clicks, keys or shortcuts, and gives up the keyboard focus.
    m_content->setEnabled(!recovering && !updateRequired);
    if (recovering)
        m_loginRecovery->setFocus(Qt::OtherFocusReason);
    else if (updateRequired)
        m_updateRequired->setFocus(Qt::OtherFocusReason);
}

// Reached from the queued store check and from every activation of the application. The conditions
// are tested again because the store may have changed since the attempt was queued.
void OrvaneApp::_tryAutoLogin()
{
    if (m_autoLoginRunning)
        return;
    const QuilletState &store = m_registry.read(storeProvider);
    if (!store.hydrated || m_registry.owner(storeProvider)->isOidcAuthenticated() || store.signedOut)
        return;
    // A login already under way, such as one started from the session banner, is left to finish.
    if (m_registry.read(oidcLoginProvider)->loginInProgress())
        return;
    m_autoLoginRunning = true;
    QPointer<OrvaneApp> self(this);
    // The lambda takes parameters and captures nothing on purpose. Parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement, before the coroutine resumes.
    [](QPointer<OrvaneApp> app, QPointer<ServiceRegistry> registry) -> QCoro::Task<> {
        QCoro::Task<> run = runAutoLogin(registry);
        co_await std::move(run);
        if (app)
            app->m_autoLoginRunning = false;
    }(self, QPointer<ServiceRegistry>(&m_registry));
}

// Aims kRefreshAhead before the expiry: one that is 60000 ms away gives 60000 less that lead. When
// the expiry is nearer than the lead, or already past, the difference is negative and
// kMinimumRefreshDelay is used, so an expired token cannot cause renewals without a pause.
std::chrono::milliseconds OrvaneApp::proactiveRefreshDelay(const QDateTime &expiry, const QDateTime &now)
{
    const std::chrono::milliseconds delay(now.msecsTo(expiry) - std::chrono::milliseconds(kRefreshAhead).count());
    return std::max<std::chrono::milliseconds>(delay, kMinimumRefreshDelay);
}

void OrvaneApp::_scheduleProactiveRefresh(const std::optional<QDateTime> &expiry)
{
    // Cancelling first leaves at most one refresh pending, and none when there is no expiry.
    m_refreshTimer->cancel();
    if (!expiry)
        return;
    const std::shared_ptr<Clock> clock = m_registry.read(clockProvider);
    QPointer<ServiceRegistry> registry(&m_registry);
    QPointer<OrvaneApp> self(this);
    *m_refreshTimer = clock->singleShot(proactiveRefreshDelay(*expiry, clock->now()), [self, registry]() {
        // Drops the handle that has just fired, so refreshScheduled() does not count it while the
        // renewal runs.
        if (self)
            self->m_refreshTimer->cancel();
        // Takes the registry as a parameter for the same lifetime reason as the coroutine in
        // _tryAutoLogin.
        [](QPointer<ServiceRegistry> r) -> QCoro::Task<> {
            try {
                // A renewal sets a new expiry, which schedules the next one.
                if (!co_await tryAutoUnlock(r))
                    qCWarning(lcApp).noquote() << QStringLiteral("Proactive token refresh failed: ") +
                                                      QStringLiteral("the session could not be renewed");
            } catch (...) {
                qCWarning(lcApp).noquote() << QStringLiteral("Proactive token refresh failed: ") +
                                                  describeException(std::current_exception()).message;
            }
        }(registry);
    });
}

void OrvaneApp::showSessionExpired(bool expired)
{
    // Hidden in both cases: a session that is valid again loses its banner, and a new expiry
    // replaces the old banner.
    m_messenger->hideBanner();
    if (!expired)
        return;
    QPointer<Messenger> messenger(m_messenger);
    QPointer<ServiceRegistry> registry(&m_registry);
    m_messenger->showBanner(QStringLiteral("lock"), QStringLiteral("Your session expired. Please sign in again."),
                            {
                                {QStringLiteral("Sign in"),
                                 [messenger, registry]() {
                                     if (messenger)
                                         messenger->hideBanner();
                                     if (!registry)
                                         return;
                                     // The shared pointer parameter keeps the login service alive
                                     // until the sign-in ends, even if the registry goes first.
                                     [](std::shared_ptr<OidcLoginService> login) -> QCoro::Task<> {
                                         try {
                                             QCoro::Task<> run = login->loginOidc();
                                             co_await std::move(run);
                                         } catch (...) {
                                             // The banner's sign-in reports nothing; the session stays expired.
                                         }
                                     }(registry->read(oidcLoginProvider));
                                 }},
                                {QStringLiteral("Dismiss"),
                                 [messenger]() {
                                     if (messenger)
                                         messenger->hideBanner();
                                 }},
                            });
}

// Handles only the recommended level, as a required update has its own overlay. It stays quiet
// when the gate names no recommended version or shouldNudge() declines that version.
void OrvaneApp::nudgeUpdate(UpdateSeverity severity)
{
    if (severity != UpdateSeverity::recommended)
        return;
    const VersionGate gate = m_registry.read(remoteConfigProvider).version;
    if (!gate.recommended || !m_registry.owner(remoteConfigProvider)->shouldNudge(*gate.recommended))
        return;
    const QString platform = ConfigApi::platformName();
    const std::optional<QString> storeUrl = gate.storeUrlFor(platform);
    // A missing and an empty remote message are treated alike and give the built-in text, so the
    // optional is dereferenced only when it holds something.
    const QString message =
        gate.message.value_or(QString()).isEmpty()
            ? QStringLiteral("A new version of Mirelune is available. ") + updatePlatformText(platform)
            : *gate.message;
    SnackBarOptions options;
    options.duration = std::chrono::seconds(8);
    // With a store address the message is persistent and carries an Update button; without one it
    // has no action and keeps just the eight-second duration.
    if (storeUrl && !storeUrl->isEmpty()) {
        options.persistent = true;
        options.actionText = QStringLiteral("Update");
        QPointer<ServiceRegistry> registry(&m_registry);
        options.onAction = [registry, url = *storeUrl]() {
            if (registry)
                registry->read(urlOpenerProvider)->open(QUrl(url));
        };
    }
    m_messenger->showSnackBar(message, options);
}

// Shows a one-off notice in place of the current message and then has its owner clear it. The
// clearing comes last because the notice is passed by reference and may belong to the state being
// cleared. A change to no notice returns at the first check.
void OrvaneApp::showNotice(const std::optional<QString> &notice, void (*clear)(ServiceRegistry &))
{
    if (!notice)
        return;
    m_messenger->hideCurrentSnackBar();
    m_messenger->showSnackBar(*notice);
    clear(m_registry);
}

void OrvaneApp::openStream(const QString &argument)
{
    m_opener->open(argument);
}

// Serves both the shortcut and the home screen's action. The findChild() test allows one dialog at
// a time.
void OrvaneApp::showOpenStreamDialog()
{
    // Not while an overlay holds the window (sign-in recovery, a required update).
    if (!m_content->isEnabled() || findChild<OpenStreamDialog *>())
        return;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    auto *dialog = new OpenStreamDialog(clipboard ? clipboard->text() : QString(), this);
    // A closed dialog that stayed a child of the shell would still be found by the test above and
    // block the next one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &OpenStreamDialog::openRequested, this, &OrvaneApp::openStream);
    dialog->open();
}

// Puts the most specific part first. Station "Jazz" with song "Blue" gives "Blue — Jazz ·
// Mirelune", without a song "Jazz · Mirelune", and with no station or a stopped player just
// "Mirelune".
QString OrvaneApp::windowTitleFor(const PlayerState &state)
{
    const QString app = QStringLiteral("Mirelune");
    if (!state.station || state.status == PlayStatus::stopped)
        return app;
    QString title = state.station->name.trimmed() + QStringLiteral(" \u00b7 ") + app;
    const QString song = state.streamTitle.value_or(QString()).trimmed();
    if (!song.isEmpty())
        title = song + QStringLiteral(" \u2014 ") + title;
    return title;
}

void OrvaneApp::listenToPlayer()
{
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) {
        // The shell may sit inside another top-level widget, so the title goes to window() and not
        // to the shell itself.
        if (QWidget *top = window())
            top->setWindowTitle(windowTitleFor(state));
    });
    // Comparing with the previous state shows a notice once when it changes, and not again for
    // each unrelated update such as a new song title.
    m_watcher->listen(audioPlayerProvider, [this](const PlayerState &prev, const PlayerState &next) {
        if (next.takeoverNotice != prev.takeoverNotice)
            showNotice(next.takeoverNotice,
                       [](ServiceRegistry &r) { r.owner(audioPlayerProvider)->clearTakeoverNotice(); });
        if (next.errorNotice != prev.errorNotice)
            showNotice(next.errorNotice, [](ServiceRegistry &r) { r.owner(audioPlayerProvider)->clearErrorNotice(); });
    });
}

// Coming to the foreground is a chance to retry a sign-in that failed earlier and to renew an
// outdated remote configuration. The other states change nothing.
void OrvaneApp::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        // The command inbox is told it is in the foreground here once it exists.
        _tryAutoLogin();
        m_registry.owner(remoteConfigProvider)->refreshIfStale();
        break;
    case Qt::ApplicationInactive:
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        // And here that it is in the background.
        break;
    }
}

} // namespace mirelune
