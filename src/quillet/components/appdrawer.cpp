/*
 * Shows a navigation panel over its host widget and runs the entry that is clicked. open() builds
 * the entries from the registry and the navigator's routes, covers the host, slides the panel in
 * and focuses the first entry; close() hides the whole widget and gives the focus back. While it
 * is open, changes to the configuration, the podcasts flag, the sign-in state or the username
 * rebuild the entries. Entry handlers call close() before they navigate or start a login, while
 * logout first asks for confirmation with the drawer still open.
 */
#include "quillet/components/appdrawer.h"

#include "components/confirmdialog.h"
#include "components/iconpainter.h"
#include "components/navigator.h"
#include "core/serviceregistry.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/components/oidcloginflow.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

namespace {
const QString kRadio = QStringLiteral("radio");
const QString kPodcasts = QStringLiteral("podcasts");
} // namespace

AppDrawer::AppDrawer(ServiceRegistry &registry, const QString &current, QWidget *host)
    : QWidget(host), m_registry(registry), m_current(current), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("AppDrawer"));
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("drawerPanel"));
    m_panel->setProperty("neuPage", true);
    m_panel->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(12, 20, 12, 16);
    layout->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Mirelune"), m_panel);
    setNeuTextRole(title, NeuTextRole::headline);
    title->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(title);
    m_username = new QLabel(m_panel);
    m_username->setObjectName(QStringLiteral("drawerUsername"));
    setNeuTextRole(m_username, NeuTextRole::label);
    m_username->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(m_username);
    layout->addSpacing(16);
    m_entries = new QVBoxLayout();
    m_entries->setSpacing(4);
    layout->addLayout(m_entries);
    layout->addStretch(1);

    m_slide = new QPropertyAnimation(m_panel, "pos", this);
    m_slide->setDuration(200);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);

    // No layout is set up here to size the drawer, so it follows its host through this filter. The
    // filter uses m_panel, which therefore has to exist by now.
    host->installEventFilter(this);
    // A child widget would otherwise appear together with its host.
    hide();

    // The entries are made when the drawer opens and follow changes only while it is open.
    const auto refresh = [this]() {
        if (isOpen())
            rebuild();
    };
    m_watcher->listen(navConfigProvider, [refresh](const NavConfig &, const NavConfig &) { refresh(); });
    m_watcher->listen(flagProvider(kPodcasts), [refresh](bool, bool) { refresh(); });
    m_watcher->listen(signedInProvider, [refresh](bool, bool) { refresh(); });
    // Only the username is picked out of the store, so a token renewal, for example, does not
    // rebuild the entries.
    m_watcher->watch(
        storeProvider, [](const QuilletState &s) { return s.user.username; },
        [refresh](const std::optional<QString> &) { refresh(); });
}

// Fills the drawer before showing it, since the refresh callbacks skip a hidden drawer and its
// entries may be stale. The drawer's own geometry comes first because the panel takes its height
// from it. Stopping the slide lets a repeated open() start again from x = -304, fully outside the
// left edge, and end at 0.
void AppDrawer::open()
{
    rebuild();
    setGeometry(parentWidget()->rect());
    m_panel->setGeometry(0, 0, kWidth, height());
    show();
    raise();
    m_slide->stop();
    m_slide->setStartValue(QPoint(-kWidth, 0));
    m_slide->setEndValue(QPoint(0, 0));
    m_slide->start();
    if (!m_buttons.isEmpty())
        m_buttons.first()->setFocus(Qt::PopupFocusReason);
}

void AppDrawer::close()
{
    m_slide->stop();
    hide();
    // Back to where the drawer was opened from.
    if (QWidget *host = parentWidget())
        if (auto *opener = host->findChild<QWidget *>(QStringLiteral("drawerButton")))
            opener->setFocus(Qt::PopupFocusReason);
}

QStringList AppDrawer::entryTexts() const
{
    QStringList texts;
    for (const QPushButton *b : m_buttons)
        texts << b->text();
    return texts;
}

QPushButton *AppDrawer::entry(const QString &text) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

// Starts from scratch: the configured names in their order, then Login or Logout last. Names not
// handled here are skipped without a message, and a name listed twice gives two entries.
void AppDrawer::rebuild()
{
    // Deletion waits for the event loop, so a button whose signal is still being delivered stays
    // valid; clearing the list at once keeps entry(), entryTexts() and the Tab cycle off the old
    // buttons.
    for (QPushButton *b : std::as_const(m_buttons))
        b->deleteLater();
    m_buttons.clear();

    const QuilletState &store = m_registry.read(storeProvider);
    const bool signedIn = m_registry.read(signedInProvider);
    const QString username = store.user.username.value_or(QString());
    m_username->setText(signedIn ? username : QString());
    m_username->setVisible(signedIn && !username.isEmpty());

    const Navigator *navigator = Navigator::of(this);
    // Without a navigator no route counts as present, so Podcasts, Settings and About are left out
    // while Radio and the login entry remain.
    const auto hasRoute = [navigator](const QString &route) { return navigator && navigator->hasRoute(route); };
    for (const QString &name : m_registry.read(navConfigProvider).drawer) {
        if (name == kRadio) {
            QPushButton *b = addEntry(QStringLiteral("radio"), QStringLiteral("Radio"), m_current == kRadio);
            connect(b, &QPushButton::clicked, this, [this]() {
                close();
                if (m_current != kRadio)
                    if (Navigator *nav = Navigator::of(this))
                        nav->popToFirst();
            });
        } else if (name == kPodcasts) {
            if (!m_registry.read(flagProvider(kPodcasts)) || !hasRoute(QStringLiteral("/podcasts")))
                continue;
            QPushButton *b = addEntry(QStringLiteral("podcasts"), QStringLiteral("Podcasts"), m_current == kPodcasts);
            connect(b, &QPushButton::clicked, this, [this]() {
                close();
                if (m_current != kPodcasts)
                    openRoute(QStringLiteral("/podcasts"));
            });
        } else if (name == QLatin1String("settings") || name == QLatin1String("about")) {
            const QString route = QLatin1Char('/') + name;
            if (!hasRoute(route))
                continue;
            const bool settings = name == QLatin1String("settings");
            QPushButton *b = addEntry(settings ? QStringLiteral("settings") : QStringLiteral("info"),
                                      settings ? QStringLiteral("Settings") : QStringLiteral("About"), false);
            connect(b, &QPushButton::clicked, this, [this, route]() {
                close();
                openRoute(route);
            });
        }
    }
    if (!signedIn) {
        QPushButton *b = addEntry(QStringLiteral("login"), QStringLiteral("Login"), false);
        connect(b, &QPushButton::clicked, this, [this]() {
            close();
            // The drawer is hidden by now, so the host serves as the anchor for the dialog.
            startOidcLoginFlow(m_registry, parentWidget());
        });
    } else {
        QPushButton *b = addEntry(QStringLiteral("logout"), QStringLiteral("Logout"), false);
        connect(b, &QPushButton::clicked, this, &AppDrawer::confirmLogout);
    }
    for (qsizetype i = 1; i < m_buttons.size(); ++i)
        setTabOrder(m_buttons.at(i - 1), m_buttons.at(i));
}

QPushButton *AppDrawer::addEntry(const QString &icon, const QString &text, bool selected)
{
    auto *button = new QPushButton(text, m_panel);
    button->setProperty("neuVariant", QStringLiteral("drawerItem"));
    button->setCheckable(true);
    button->setChecked(selected);
    button->setAutoExclusive(false);
    const NeuColors colors = NeuColors::of(this);
    button->setIcon(IconPainter::icon(icon, selected ? colors.tokens.onAccent : colors.ink));
    button->setIconSize(QSize(24, 24));
    // A click runs the entry; it never toggles the selection shown.
    connect(button, &QPushButton::toggled, button, [button, selected](bool) {
        // The click has already flipped the checked state; this sets it back without a second
        // toggled signal. The blocker is gone before clicked is emitted, so the entry's action
        // still runs.
        const QSignalBlocker block(button);
        button->setChecked(selected);
    });
    m_entries->addWidget(button);
    m_buttons << button;
    return button;
}

void AppDrawer::openRoute(const QString &route)
{
    if (Navigator *nav = Navigator::of(this))
        nav->pushNamed(route);
}

// Acts only on acceptance, and only if the drawer is still there and open at that moment. Closing
// comes before logoutOidc(), so the state changes of the logout meet a hidden drawer and cause no
// rebuild.
void AppDrawer::confirmLogout()
{
    QDialog *dialog = openConfirmDialog(window(), {.title = QStringLiteral("Logout"),
                                                   .text = QStringLiteral("Are you sure you want to log out?"),
                                                   .confirm = QStringLiteral("Logout"),
                                                   .dialogName = QStringLiteral("logoutDialog"),
                                                   .confirmName = QStringLiteral("confirmLogout")});
    QPointer<AppDrawer> self(this);
    connect(dialog, &QDialog::accepted, this, [self]() {
        if (!self || !self->isOpen())
            return;
        self->close();
        self->m_registry.read(oidcLoginProvider)->logoutOidc();
    });
}

// Keeps the open drawer as large as its host. The panel keeps its current x, so a resize in the
// middle of the slide does not make it jump; a hidden drawer is skipped because open() sets the
// geometry anyway.
bool AppDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        m_panel->setGeometry(m_panel->x(), 0, kWidth, height());
    }
    return QWidget::eventFilter(watched, event);
}

void AppDrawer::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    // The scrim dims what is behind; the panel's outline is the edge of the drawer.
    painter.fillRect(rect(), withAlpha(QColor(Qt::black), 90));
    const double bw = std::max(1.0, colors.tokens.borderWidth);
    // right() is the last pixel column inside the panel, 303 when fully open, so the line starts
    // at 304, just outside it.
    painter.fillRect(QRectF(m_panel->geometry().right() + 1, 0, bw, height()), colors.ink);
}

// Presses on an empty part of the panel also arrive here, because plain widgets pass unhandled
// mouse events to their parent, so the position decides.
void AppDrawer::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void AppDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AppDrawer::focusNextPrevChild(bool next)
{
    // Tab cycles through the drawer's entries while it is open.
    if (m_buttons.isEmpty())
        return false;
    int index = static_cast<int>(m_buttons.indexOf(qobject_cast<QPushButton *>(focusWidget())));
    // With five entries, Tab on index 4 gives (4 + 1 + 5) % 5 = 0 and Shift+Tab on index 0 gives
    // (0 - 1 + 5) % 5 = 4; adding the size keeps the value from going negative. When no entry has
    // the focus, either direction starts at the first one.
    index = index < 0 ? 0 : (index + (next ? 1 : -1) + m_buttons.size()) % m_buttons.size();
    m_buttons.at(index)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace mirelune
