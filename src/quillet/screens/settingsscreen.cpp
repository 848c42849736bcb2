/*
 * Builds the Settings page and ties it to the registry in both directions. A click in the theme
 * selector goes to the state owner, and the owner's state comes back through watchers that set the
 * selected segment and switch between the account sections and the signed-out hint. Password and
 * security settings open as pages of the identity provider, outside this window. Account deletion
 * runs in steps: a confirm dialog, a progress dialog that cannot be dismissed, then a coroutine
 * that waits for the login service and reports the outcome in a snack bar.
 */
#include "quillet/screens/settingsscreen.h"

#include "components/confirmdialog.h"
#include "components/iconpainter.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusegmentedbutton.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/statepages.h"
#include "core/apperror.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"
#include "quillet/models/thememode.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mirelune {

namespace {

constexpr int kContentMaxWidth = 560;
// Both paths begin with a slash, which openIdentityPage() relies on when it joins them to the
// origin.
const QString kPasswordPage = QStringLiteral("/ui/console/users/me/password");
const QString kSecurityPage = QStringLiteral("/ui/console/users/me?id=security");

struct Segment {
    ThemeMode mode;
    const char *text;
    const char *icon;
};
// The position in this table is the segment index in the selector, so index 2 is dark.
// segmentOf(), modeOfSegment() and the icon loop all read it; a new mode needs one row here.
constexpr Segment kSegments[] = {
    {ThemeMode::system, "System", "brightness_auto"},
    {ThemeMode::light, "Light", "light_mode"},
    {ThemeMode::dark, "Dark", "dark_mode"},
};

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    setNeuTextRole(label, NeuTextRole::titleMedium);
    return label;
}

QPushButton *outlinedButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("neuVariant", QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A dialog that stays until the work it waits for closes it: Esc and the window's close button do nothing.
class BlockingDialog final : public QDialog {
public:
    // CustomizeWindowHint with only the title hint asks the window system for a title bar without
    // a close button.
    explicit BlockingDialog(QWidget *parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {}
    // QDialog sends both Esc and a window close through reject(), so an empty override stops both.
    // accept() is untouched and remains the way to close the dialog.
    void reject() override {}
};

} // namespace

// buildContent() has to run before the watches are set up, because their callbacks use the
// selector, the account sections and the hint that it creates.
SettingsScreen::SettingsScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("SettingsScreen"));
    QVBoxLayout *layout = pageLayout(this);

    auto *titleBar = new NeuTitleBar(QStringLiteral("Settings"), this);
    titleBar->setObjectName(QStringLiteral("settingsTitleBar"));
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);
    QScrollArea *scroll = pageScrollArea(buildContent(), this);
    scroll->setObjectName(QStringLiteral("settingsContent"));
    layout->addWidget(scroll, 1);

    m_watcher->watch(themeModeProvider, [this](ThemeMode mode) {
        // Without the blocker, setting the index from the state could emit currentChanged, which
        // would send the mode back to the owner and save it again.
        const QSignalBlocker block(m_themeMode);
        m_themeMode->setCurrentIndex(segmentOf(mode));
    });
    m_watcher->watch(signedInProvider, [this](bool signedIn) { showSignedIn(signedIn); });
}

QWidget *SettingsScreen::buildContent()
{
    auto *content = new QWidget();
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(20, 16, 20, 24);
    outer->setSpacing(0);
    auto *column = new QWidget(content);
    column->setMaximumWidth(kContentMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Without an alignment the column takes the width up to its maximum, centred.
    outer->addWidget(column);
    // Takes up the spare height, so the sections stay at the top of a tall window.
    outer->addStretch(1);

    layout->addWidget(heading(QStringLiteral("Appearance"), column));
    QStringList texts;
    for (const Segment &segment : kSegments)
        texts << QString::fromLatin1(segment.text);
    m_themeMode = new NeuSegmentedButton(texts, column);
    m_themeMode->setObjectName(QStringLiteral("themeModeSelector"));
    for (int i = 0; i < int(std::size(kSegments)); ++i) {
        QPushButton *segment = m_themeMode->segment(i);
        // The object name comes from the visible text, for example "themeModeDark"; changing a
        // label in kSegments changes the name too.
        segment->setObjectName(QStringLiteral("themeMode") + segment->text());
        segment->setIconSize(QSize(18, 18));
        segment->setCursor(Qt::PointingHandCursor);
    }
    updateSegmentIcons();
    connect(m_themeMode, &NeuSegmentedButton::currentChanged, this,
            [this](int index) { m_registry.owner(storeProvider)->setThemeMode(modeOfSegment(index)); });
    layout->addWidget(m_themeMode, 0, Qt::AlignLeft);

    // Everything that needs a signed-in user lives in this one container, so showSignedIn() can
    // show or hide it in a single call.
    m_account = new QWidget(column);
    m_account->setObjectName(QStringLiteral("accountSections"));
    auto *account = new QVBoxLayout(m_account);
    account->setContentsMargins(0, 12, 0, 0);
    account->setSpacing(12);
    account->addWidget(heading(QStringLiteral("Account"), m_account));
    auto *changePassword = outlinedButton(QStringLiteral("Change Password"), "changePasswordButton", m_account);
    connect(changePassword, &QPushButton::clicked, this, [this]() { openIdentityPage(kPasswordPage); });
    account->addWidget(changePassword, 0, Qt::AlignLeft);
    auto *security = outlinedButton(QStringLiteral("Security Settings"), "securitySettingsButton", m_account);
    connect(security, &QPushButton::clicked, this, [this]() { openIdentityPage(kSecurityPage); });
    account->addWidget(security, 0, Qt::AlignLeft);
    account->addSpacing(12);
    account->addWidget(heading(QStringLiteral("Danger zone"), m_account));
    auto *remove = outlinedButton(QStringLiteral("Delete Account"), "deleteAccountButton", m_account);
    remove->setProperty("neuTone", QStringLiteral("error"));
    // The click only opens the question; the deletion starts when that dialog is accepted.
    connect(remove, &QPushButton::clicked, this, &SettingsScreen::confirmDeleteAccount);
    account->addWidget(remove, 0, Qt::AlignLeft);
    layout->addWidget(m_account);

    m_signedOut = new QLabel(QStringLiteral("Log in to manage your account."), column);
    m_signedOut->setObjectName(QStringLiteral("signedOutHint"));
    m_signedOut->setWordWrap(true);
    m_signedOut->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(m_signedOut);
    return content;
}

int SettingsScreen::segmentOf(ThemeMode mode)
{
    for (int i = 0; i < int(std::size(kSegments)); ++i)
        if (kSegments[i].mode == mode)
            return i;
    // A mode without a row in the table selects the first segment, System.
    return 0;
}

ThemeMode SettingsScreen::modeOfSegment(int index)
{
    // The bounds check keeps an index such as -1 or 3 from reading outside the three rows; both
    // give the system mode, while 1 gives light.
    return index >= 0 && index < int(std::size(kSegments)) ? kSegments[index].mode : ThemeMode::system;
}

void SettingsScreen::showSignedIn(bool signedIn)
{
    // Focus on a button that disappears would be lost; it moves to the theme selector instead.
    const bool focusInAccount = m_account->isAncestorOf(focusWidget());
    // Hiding a widget makes Qt move the focus away from it, so focusInAccount had to be worked out
    // before this line.
    m_account->setVisible(signedIn);
    m_signedOut->setVisible(!signedIn);
    if (focusInAccount && !signedIn)
        m_themeMode->segment(m_themeMode->currentIndex())->setFocus(Qt::OtherFocusReason);
}

void SettingsScreen::updateSegmentIcons()
{
    // The selected segment sits on the accent, the others on paper; the icon follows the text colour.
    const NeuColors colors = NeuColors::of(this);
    for (int i = 0; i < int(std::size(kSegments)); ++i) {
        const QString name = QString::fromLatin1(kSegments[i].icon);
        QIcon icon;
        // Off is the unchecked state of the segment button and On the checked one, so Qt swaps the
        // two pixmaps itself when the selection changes.
        icon.addPixmap(IconPainter::pixmap(name, 18, colors.ink, 2.0), QIcon::Normal, QIcon::Off);
        icon.addPixmap(IconPainter::pixmap(name, 18, colors.tokens.onAccent, 2.0), QIcon::Normal, QIcon::On);
        m_themeMode->segment(i)->setIcon(icon);
    }
}

void SettingsScreen::changeEvent(QEvent *event)
{
    // The icons are pixmaps with their colours painted in, so a new theme does not reach them by
    // itself; they have to be drawn again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        updateSegmentIcons();
    QWidget::changeEvent(event);
}

void SettingsScreen::openIdentityPage(const QString &pathAndQuery)
{
    QString origin = m_registry.read(oidcSettingsProvider).origin;
    // The paths bring their own leading slash, so all trailing ones are removed: an origin that
    // ends in two slashes loses both and the joined address has exactly one.
    while (origin.endsWith(u'/'))
        origin.chop(1);
    // Nothing to tell the user when the system cannot open it.
    m_registry.read(urlOpenerProvider)->open(QUrl(origin + pathAndQuery));
}

void SettingsScreen::confirmDeleteAccount()
{
    // Parented to the page, so the dialog goes when the page does.
    QDialog *dialog = openConfirmDialog(
        this, {.title = QStringLiteral("Delete account?"),
               .text = QStringLiteral("This permanently deletes your account: saved stations, podcast subscriptions, "
                                      "recordings (including the audio files), and your sign-in identity. This "
                                      "cannot be undone."),
               .confirm = QStringLiteral("Delete forever"),
               .dialogName = QStringLiteral("deleteAccountDialog"),
               .confirmName = QStringLiteral("confirmDeleteAccount"),
               .cancelName = QStringLiteral("cancelDeleteAccount"),
               .textName = QStringLiteral("deleteAccountText"),
               .destructive = true});
    // Cancelling leaves accepted unsent, so nothing else has to be undone or handled.
    connect(dialog, &QDialog::accepted, this, &SettingsScreen::deleteAccount);
}

void SettingsScreen::deleteAccount()
{
    auto *progress = new BlockingDialog(this);
    progress->setObjectName(QStringLiteral("deleteAccountProgress"));
    progress->setWindowTitle(QStringLiteral("Delete account?"));
    // Accepting the dialog closes it, and this attribute then deletes it; otherwise each attempt
    // would leave a hidden dialog on the page until the page goes.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setModal(true);
    auto *layout = new QVBoxLayout(progress);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->addWidget(busyBar(progress, 200), 0, Qt::AlignCenter);
    // open() returns at once, unlike exec(), so the deletion below starts while the dialog is
    // showing.
    progress->open();

    // The page and the dialog are passed as QPointers because either may be destroyed during the
    // wait, and the login service as a shared pointer so that it outlives the page if need be.
    // They are parameters, not captures, because the lambda object is gone after this statement
    // while the coroutine frame lives on.
    [](QPointer<SettingsScreen> self, QPointer<QDialog> dialog,
       std::shared_ptr<OidcLoginService> login) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            QCoro::Task<> run = login->deleteAccount();
            co_await std::move(run);
        } catch (...) {
            // Kept for later instead of handled here, so that success and failure share the steps
            // that check the page and close the progress dialog.
            failure = std::current_exception();
        }
        // If the page is gone, its child dialog went with it and there is nowhere left to report
        // to. The deletion itself was not cut short by that.
        if (!self)
            co_return;
        if (dialog)
            dialog->accept();
        // Looked up before the navigation below, which may take this page away and with it the
        // starting point for the search.
        Messenger *messenger = Messenger::of(self);
        SnackBarOptions options;
        options.duration = std::chrono::seconds(4);
        if (failure) {
            if (messenger)
                messenger->showSnackBar(QStringLiteral("Account deletion failed: ") + userTextOf(failure), options);
            // After a failure the user stays on the Settings page, where the deletion can be
            // started again.
            co_return;
        }
        if (Navigator *navigator = Navigator::of(self))
            navigator->popToFirst();
        // Shown after the return to the first page; it uses the messenger found earlier and no
        // longer touches the page.
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Your account has been deleted."), options);
    }(QPointer<SettingsScreen>(this), QPointer<QDialog>(progress), m_registry.read(oidcLoginProvider));
}

} // namespace mirelune
