/*
 * Drives the about and settings pages inside the application shell and checks what appears on
 * screen, what is stored, which URLs are opened and which requests reach a loopback server. Each
 * test builds its own Fixture, whose registry replaces time, stores, browser, audio and backend
 * address with test doubles. The shell is created on the first call that needs it, so a test can
 * sign in or serve a configuration beforehand. Time is moved by hand: the version arrives after
 * one second on the manual clock, and the about page stays on its progress bar until then.
 */
#include "app/orvaneapp.h"
#include "buildsettings.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusegmentedbutton.h"
#include "core/buildinfo.h"
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/components/appdrawer.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/screens/settingsscreen.h"
#include "screens/aboutscreen.h"
#include "screens/homescreen.h"
#include "services/configapi.h"
#include "support/awaittask.h"
#include "support/fakeaudioengine.h"
#include "support/scriptedhttppeer.h"
#include "support/testplatform.h"
#include "theme/neucolors.h"
#include "theme/neutheme.h"
#include "theme/neutokensprovider.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;

namespace {

// Differs from the peer's address, so the account page tests can tell whether a URL was built on
// the identity provider or on the backend.
const QString kIdentityOrigin = QStringLiteral("http://127.0.0.1:9");
// Comes back as "Bearer access-1" in the header check of the deletion test.
const QString kAccessToken = QStringLiteral("access-1");

// Stands in for the system browser: it keeps the URLs it was asked to open, and can be told to
// report failure.
class RecordingOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        // Recorded before the answer is decided, so a refused URL is in the list too and the
        // "refused" row can compare it like the others.
        opened << url;
        return !refuses;
    }
    QList<QUrl> opened;
    bool refuses = false;
};

// Turns {'a':1} into {"a":1}. Each apostrophe is replaced, so the text itself must not contain
// one.
QByteArray sq(const char *json)
{
    return QByteArray(json).replace('\'', '"');
}

// The shell over a registry whose backend is a loopback peer, with time, stores, browser and audio faked. The
// application version arrives once the clock has moved a second.
struct Fixture {
    // Every platform service as a fake; the overrides below replace some of them.
    TestPlatform platform;
    // Shared with the registry's overrides, so advancing it here moves the time that the shell and
    // its services see.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Declared before the registry and the shell: its address is needed to build the registry, and
    // it outlives both on destruction.
    ScriptedHttpPeer peer;
    std::unique_ptr<ServiceRegistry> registry;
    std::unique_ptr<OrvaneApp> app;

    Fixture()
    {
        // The factories below capture this string and the clock pointer by value, so they hold no
        // pointer into the fixture.
        const QString base = peer.baseUrl();
        auto c = clock;
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
            overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(opener)),
            overrideWithValue(oidcSettingsProvider, OidcSettings{kIdentityOrigin, QStringLiteral("mirelune-desktop")}),
            overrideWith(apiBaseUrlProvider, [base](Ref &) { return base; }),
            overrideWith(
                configApiProvider,
                [base, c](Ref &) { return std::make_shared<ConfigApi>(base, std::make_shared<PlainHttpClient>(c)); }),
            overrideWith(appVersionProvider,
                         [c](Ref) -> QCoro::Task<QString> {
                             // Suspends until a test advances the clock by a second, which is how
                             // a test can look at the state before the version is known.
                             co_await c->sleep(1s);
                             co_return QStringLiteral("2.3.1");
                         }),
            overrideWithValue(audioEngineFactoryProvider,
                              AudioEngineFactory([]() { return std::make_unique<FakeAudioEngine>(); })),
        }));
    }

    // The shell was built on a reference to the registry, so it has to be destroyed first.
    ~Fixture()
    {
        app.reset();
        registry.reset();
    }

    // Returns the notifier, whose methods change the state; registry->read(storeProvider) gives
    // the state itself.
    std::shared_ptr<QuilletNotifier> store() { return registry->owner(storeProvider); }
    // The expiry is counted from the manual clock. It lies an hour ahead while the tests advance
    // by a few seconds, so the token does not expire during a test.
    void signIn() { store()->setOidcTokens(kAccessToken, clock->now().addSecs(3600), QStringLiteral("refresh-1")); }

    // Builds the shell on first use and returns the same one afterwards. It is not shown here:
    // tests that check visibility or send input call show() themselves, because isVisible() is
    // false for children of a hidden window.
    OrvaneApp &shell()
    {
        if (!app) {
            app = std::make_unique<OrvaneApp>(*registry);
            app->resize(480, 720);
        }
        return *app;
    }
    // Opens a page by route and returns it as its concrete type; a route that leads to another
    // screen trips the assertion. The pointer is good while the page is on the navigator, as a
    // popped page gets destroyed.
    template <class Screen> Screen *push(const QString &route)
    {
        auto *page = qobject_cast<Screen *>(shell().navigator()->pushNamed(route));
        Q_ASSERT(page);
        return page;
    }

    // Applies a copy document as if the backend had served it.
    void serveConfig(const QByteArray &json)
    {
        // The route has to be in place before the refresh sends its request.
        peer.route("GET", QStringLiteral("/api/config"), ScriptedReply::json(200, json));
        // A QCoro task starts running at once, so it is already waiting when the clock moves.
        // Awaiting it on this line would block before the clock is advanced, and the wait could
        // not end.
        QCoro::Task<> refresh = registry->owner(remoteConfigProvider)->refresh();
        // The fetch waits for the application version, which waits for the clock.
        clock->advance(1s);
        awaitTask(std::move(refresh));
    }

    void setMode(ThemeMode mode)
    {
        // The shell is what applies the theme.
        shell();
        store()->setThemeMode(mode);
        // Computed the same way for each mode from the current tokens, so the check holds whatever
        // the token values are.
        const NeuColors target = NeuColors::of(registry->read(neuTokensProvider), brightnessFor(mode));
        // Polls until the application carries the target colours, so pictures taken after this
        // call show the finished theme and not a step on the way.
        QTRY_VERIFY(qApp->property("neuColors").value<NeuColors>() == target);
    }

    // What reached the backend's account endpoint; the shell's own fetches of lists and configuration aside.
    QList<RecordedRequest> accountRequests() const
    {
        // Filters by exact path, whatever the method, so an unexpected GET on the endpoint would
        // be counted as well.
        QList<RecordedRequest> found;
        for (const RecordedRequest &r : peer.requests())
            if (r.path == QLatin1String("/api/account"))
                found << r;
        return found;
    }

    // Joins the bar's labels with "|", so a bar with one label yields just its text. Without a bar
    // the result is a null string, which lets QTRY_COMPARE poll until the message appears.
    QString snackText()
    {
        NeuSnackBar *bar = shell().messenger()->currentSnackBar();
        if (!bar)
            return QString();
        QStringList texts;
        for (const QLabel *label : bar->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(u'|');
    }
};

// Searches the whole subtree for a widget with this type and object name, and returns null when
// there is none or its type differs.
template <class W> W *child(const QWidget *parent, const char *name)
{
    return parent->findChild<W *>(QString::fromLatin1(name));
}

void saveShot(QWidget &widget, const QString &name)
{
    // Layout requests still queued would show in the picture as a passing state.
    QCoreApplication::sendPostedEvents();
    // Saving does not create missing folders, so the folder is made first; mkpath also succeeds
    // when it already exists.
    QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
    QVERIFY(widget.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/") + name));
}

// A picture at device pixel ratio 2, as a high-density screen would show the widget.
void saveShotAt2x(QWidget &widget, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    // A 480 by 720 shell gives an image of 960 by 1440 pixels.
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    // Makes the painter work in logical units, so the widget fills the image. Without it the
    // widget would cover just the top left quarter.
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialised memory, which would show wherever the widget does not
    // paint.
    image.fill(Qt::transparent);
    widget.render(&image);
    QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
    QVERIFY(image.save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/") + name));
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row with a new Fixture.
class TestAboutSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drawerOpensThePages_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("screen");
        QTest::newRow("settings") << QStringLiteral("Settings") << QStringLiteral("SettingsScreen");
        QTest::newRow("about") << QStringLiteral("About") << QStringLiteral("AboutScreen");
    }
    void drawerOpensThePages()
    {
        QFETCH(QString, entry);
        QFETCH(QString, screen);
        Fixture f;
        f.shell().show();
        AppDrawer *drawer = f.shell().homeScreen()->drawer();
        drawer->open();
        // Entries are looked up by their visible text; on a miss the message below lists the texts
        // that do exist.
        QPushButton *button = drawer->entry(entry);
        QVERIFY2(button, qPrintable(drawer->entryTexts().join(u',')));
        QTest::mouseClick(button, Qt::LeftButton);
        // The home screen is the first level and the opened page the second.
        QCOMPARE(f.shell().navigator()->depth(), 2);
        QCOMPARE(f.shell().navigator()->top()->objectName(), screen);
    }

    // ---- About ----

    void aboutShowsProgressUntilTheVersionIsKnown()
    {
        // The clock has not moved yet, so the version is still pending and the page has to show
        // its progress bar.
        Fixture f;
        auto *about = f.push<AboutScreen>(QStringLiteral("/about"));
        f.shell().show();
        auto *progress = child<QProgressBar>(about, "aboutProgress");
        auto *panel = child<QWidget>(about, "aboutPanel");
        QVERIFY(progress->isVisible());
        QVERIFY(!panel->isVisible());

        f.clock->advance(1s);
        // The version reaches the page through a resumed coroutine, so the panel is polled for;
        // the progress bar must be gone by then.
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(!progress->isVisible());
        QCOMPARE(child<QLabel>(about, "aboutName")->text(), QStringLiteral("Mirelune"));
        QCOMPARE(child<QLabel>(about, "aboutVersion")->text(), QStringLiteral("Version 2.3.1"));
        QCOMPARE(child<QLabel>(about, "aboutBuild")->text(), buildLine());
        QCOMPARE(child<QLabel>(about, "aboutTagline")->text(),
                 QStringLiteral("An audio player with a focus on internet radio."));
        // What a reader can recognise: a git short hash (or "unknown" outside git) and a UTC date.
        static const QRegularExpression line(
            QStringLiteral("^Build ([0-9a-f]{4,40}|unknown) \u00b7 (\\d{4})-(\\d{2})-(\\d{2})$"));
        const QRegularExpressionMatch match = line.match(buildLine());
        QVERIFY2(match.hasMatch(), qPrintable(buildLine()));
        // The pattern alone accepts impossible dates: "2023-02-30" matches it, is joined to
        // "20230230" and fails here.
        QVERIFY(QDate::fromString(match.captured(2) + match.captured(3) + match.captured(4), QStringLiteral("yyyyMMdd"))
                    .isValid());
        // No stand-in for the feedback page, which does not exist yet.
        for (const QPushButton *b : about->findChildren<QPushButton *>())
            QVERIFY2(!b->text().contains(QStringLiteral("feedback"), Qt::CaseInsensitive), qPrintable(b->text()));
    }

    // The first two rows expect the label to be hidden, the last two expect it to show the text
    // without its surrounding white space.
    void aboutNoticeFollowsTheCopy_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral("  \n\t ") << QString();
        QTest::newRow("text") << QStringLiteral("Maintenance tonight") << QStringLiteral("Maintenance tonight");
        QTest::newRow("padded") << QStringLiteral("\n  Maintenance tonight  ") << QStringLiteral("Maintenance tonight");
    }
    void aboutNoticeFollowsTheCopy()
    {
        QFETCH(QString, notice);
        QFETCH(QString, shown);
        Fixture f;
        // An earlier notice first, so a blank one must take it away while the page is open.
        f.serveConfig(sq("{'copy':{'about.notice':'Earlier notice','about.tagline':'Radio, simply.'}}"));
        // Opened after the first document was applied, so this part covers the texts a new page
        // starts with; the second document covers updates to an open page.
        auto *about = f.push<AboutScreen>(QStringLiteral("/about"));
        f.shell().show();
        f.clock->advance(1s);
        auto *label = child<QLabel>(about, "aboutNotice");
        QTRY_VERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Earlier notice"));
        QCOMPARE(child<QLabel>(about, "aboutTagline")->text(), QStringLiteral("Radio, simply."));

        QJsonObject copy{{QStringLiteral("about.notice"), notice}};
        // Built with QJsonDocument and not sq(), because the rows contain line breaks and tabs,
        // which must be escaped inside a JSON string.
        f.serveConfig(QJsonDocument(QJsonObject{{QStringLiteral("copy"), copy}}).toJson(QJsonDocument::Compact));
        // Checked without polling: serveConfig() returns after the refresh has finished, and the
        // open page is expected to have followed by then.
        QCOMPARE(label->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty()) {
            QCOMPARE(label->text(), shown);
            // The flags are compared as a whole, so the notice can be selected and copied, but a
            // flag for clickable links would fail the test.
            QCOMPARE(label->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
    }

    void legalButtonsOpenTheWebsite_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refuses");
        QTest::newRow("privacy") << QStringLiteral("privacyButton") << QStringLiteral("/privacy.html") << false;
        QTest::newRow("terms") << QStringLiteral("termsButton") << QStringLiteral("/terms.html") << false;
        // Same button as the row before, but the browser reports failure; the URL must still have
        // been asked for once.
        QTest::newRow("refused") << QStringLiteral("termsButton") << QStringLiteral("/terms.html") << true;
    }
    void legalButtonsOpenTheWebsite()
    {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(bool, refuses);
        Fixture f;
        // Set before the click, since the opener reads it when open() is called.
        f.opener->refuses = refuses;
        auto *about = f.push<AboutScreen>(QStringLiteral("/about"));
        f.shell().show();
        f.clock->advance(1s);
        auto *b = about->findChild<QPushButton *>(button);
        QTRY_VERIFY(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        const QString site = QString::fromUtf8(build::websiteUrl);
        // Compares the whole list, so a second opening from one click would fail too.
        QCOMPARE(f.opener->opened, QList<QUrl>{QUrl(site + path)});
        // A browser that cannot be opened changes nothing on screen.
        QCOMPARE(f.shell().navigator()->top(), about);
        QVERIFY(!f.shell().messenger()->currentSnackBar());
    }

    void aboutLooksRightInLightAndDark()
    {
        Fixture f;
        f.serveConfig(sq("{'copy':{'about.notice':'Scheduled maintenance on Sunday night, 01:00 to 03:00 UTC. "
                         "Streams keep playing; sign-in may be unavailable for a few minutes.'}}"));
        // Applied before the page is pushed, so the page is built in light colours; the dark
        // pictures later cover a change while it is open.
        f.setMode(ThemeMode::light);
        auto *about = f.push<AboutScreen>(QStringLiteral("/about"));
        f.shell().show();
        f.clock->advance(1s);
        auto *privacy = child<QPushButton>(about, "privacyButton");
        auto *terms = child<QPushButton>(about, "termsButton");
        QTRY_VERIFY(privacy->isVisible());
        // Side by side, below the panel, inside the page.
        const QPoint p = privacy->mapTo(about, QPoint(0, 0));
        const QPoint t = terms->mapTo(about, QPoint(0, 0));
        // Equal top edges mean one row. The next checks keep the right edge of the first button
        // from passing the left edge of the second, and the second from leaving the page.
        QCOMPARE(p.y(), t.y());
        QVERIFY(p.x() + privacy->width() <= t.x());
        QVERIFY(t.x() + terms->width() <= about->width());
        auto *panel = child<QWidget>(about, "aboutPanel");
        // Maps the panel's bottom edge into page coordinates, so both positions can be compared
        // although the widgets may have different parents.
        QVERIFY(panel->mapTo(about, QPoint(0, panel->height())).y() <= p.y());
        // The notice wraps instead of widening the page.
        QVERIFY(child<QLabel>(about, "aboutNotice")->width() <= about->width());
        // Everything fits a small window without scrolling once the layout has settled.
        QTRY_VERIFY(!child<QScrollArea>(about, "aboutContent")->verticalScrollBar()->isVisible());
        saveShot(f.shell(), QStringLiteral("about-light.png"));
        f.setMode(ThemeMode::dark);
        saveShot(f.shell(), QStringLiteral("about-dark.png"));
        saveShotAt2x(f.shell(), QStringLiteral("about-dark@2x.png"));
    }

    // ---- Settings ----

    void themeSegmentSetsTheMode_data()
    {
        // Each row starts from a mode other than its target, so the click has to change something
        // to pass. The segments are 0 for system, 1 for light and 2 for dark.
        QTest::addColumn<ThemeMode>("from");
        QTest::addColumn<int>("segment");
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<QString>("stored");
        QTest::newRow("system") << ThemeMode::dark << 0 << ThemeMode::system << QStringLiteral("system");
        QTest::newRow("light") << ThemeMode::system << 1 << ThemeMode::light << QStringLiteral("light");
        QTest::newRow("dark") << ThemeMode::light << 2 << ThemeMode::dark << QStringLiteral("dark");
    }
    void themeSegmentSetsTheMode()
    {
        QFETCH(ThemeMode, from);
        QFETCH(int, segment);
        QFETCH(ThemeMode, mode);
        QFETCH(QString, stored);
        Fixture f;
        // Set before the page exists, to show that the selector takes its first position from the
        // store.
        f.store()->setThemeMode(from);
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        auto *selector = child<NeuSegmentedButton>(settings, "themeModeSelector");
        QCOMPARE(selector->currentIndex(), SettingsScreen::segmentOf(from));

        QTest::mouseClick(selector->segment(segment), Qt::LeftButton);
        QCOMPARE(f.registry->read(themeModeProvider), mode);
        // A missing key becomes an empty string, so a mode that was not stored fails the
        // comparison with a readable message.
        QCOMPARE(f.prefs->value(QStringLiteral("themeMode")).value_or(QVariant()).toString(), stored);
        // Counts the checked segments, because a selector that checked the new one without
        // releasing the old one would pass the single check below.
        int checked = 0;
        for (int i = 0; i < 3; ++i)
            checked += selector->segment(i)->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QVERIFY(selector->segment(segment)->isChecked());
        // The shell repaints in the chosen brightness.
        const NeuColors target = NeuColors::of(f.registry->read(neuTokensProvider), brightnessFor(mode));
        QTRY_VERIFY(qApp->property("neuColors").value<NeuColors>() == target);
    }

    void darkIsStoredForTheNextStart()
    {
        Fixture f;
        // Starts from light so that the click on the dark segment is a real change.
        f.setMode(ThemeMode::light);
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(child<NeuSegmentedButton>(settings, "themeModeSelector")->segment(2), Qt::LeftButton);
        // Reads the colours from the page and not from the application, so it also covers their
        // way down to an open page.
        QTRY_COMPARE(NeuColors::of(settings).paper,
                     NeuColors::of(f.registry->read(neuTokensProvider), Brightness::dark).paper);

        // Acts as the next program start: it shares just the preferences with the first registry
        // and gets an empty secure store. A new store begins at system, so dark can come from
        // nowhere but those preferences.
        ServiceRegistry next({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(f.prefs)),
        });
        awaitTask(next.owner(storeProvider)->hydrate());
        QCOMPARE(next.read(themeModeProvider), ThemeMode::dark);
    }

    void selectorFollowsTheStore()
    {
        Fixture f;
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        auto *selector = child<NeuSegmentedButton>(settings, "themeModeSelector");
        QCOMPARE(selector->currentIndex(), 0);
        // The store begins at system, so light comes first and system last; that way each step is
        // a change the selector must follow.
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::system}) {
            f.store()->setThemeMode(mode);
            QCOMPARE(selector->currentIndex(), SettingsScreen::segmentOf(mode));
            // Takes the index back to a mode, so the two mappings of SettingsScreen must remain
            // inverses of each other.
            QCOMPARE(SettingsScreen::modeOfSegment(selector->currentIndex()), mode);
        }
    }

    void accountSectionsFollowTheSignIn()
    {
        Fixture f;
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        // Keyboard focus belongs to the active window. Without this wait focusWidget() could be
        // null at the end of the test.
        QVERIFY(QTest::qWaitForWindowActive(&f.shell()));
        auto *account = child<QWidget>(settings, "accountSections");
        auto *hint = child<QLabel>(settings, "signedOutHint");
        QVERIFY(!account->isVisible());
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Log in to manage your account."));

        f.signIn();
        QVERIFY(account->isVisible());
        QVERIFY(!hint->isVisible());
        for (const char *name : {"changePasswordButton", "securitySettingsButton", "deleteAccountButton"})
            QVERIFY2(child<QPushButton>(settings, name)->isVisible(), name);

        // Focus on a button that goes away does not get lost.
        child<QPushButton>(settings, "deleteAccountButton")->setFocus();
        // Logging out hides the section that holds the focused button.
        awaitTask(f.registry->read(oidcLoginProvider)->logoutOidc());
        QVERIFY(!account->isVisible());
        QVERIFY(hint->isVisible());
        // The focus must have moved to something else on this page. isAncestorOf() is false for
        // null, so having no focus at all fails as well.
        QVERIFY(settings->isAncestorOf(QApplication::focusWidget()));
    }

    void accountPagesOpenAtTheIdentityProvider_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("url");
        QTest::newRow("password") << QStringLiteral("changePasswordButton")
                                  << kIdentityOrigin + QStringLiteral("/ui/console/users/me/password");
        QTest::newRow("security") << QStringLiteral("securitySettingsButton")
                                  << kIdentityOrigin + QStringLiteral("/ui/console/users/me?id=security");
    }
    void accountPagesOpenAtTheIdentityProvider()
    {
        QFETCH(QString, button);
        QFETCH(QString, url);
        Fixture f;
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(settings->findChild<QPushButton *>(button), Qt::LeftButton);
        QCOMPARE(f.opener->opened, QList<QUrl>{QUrl(url)});
        // The query is "id=security" in the security row and empty in the password row.
        QCOMPARE(f.opener->opened.at(0).query(), QUrl(url).query());
        QVERIFY(f.accountRequests().isEmpty());
    }

    void deletingAsksFirstAndCancelKeepsTheAccount()
    {
        Fixture f;
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(child<QPushButton>(settings, "deleteAccountButton"), Qt::LeftButton);
        // The click returns while the dialog is open, so the page must not block in a nested event
        // loop such as exec(). The QPointer becomes null when the dialog is destroyed, which is
        // what the wait after Cancel looks for.
        QPointer<QDialog> dialog = child<QDialog>(settings, "deleteAccountDialog");
        QVERIFY(dialog && dialog->isVisible());
        QStringList texts;
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        // Compares the complete list in child order, so an added or reordered label fails the
        // test.
        QCOMPARE(texts, (QStringList{
                            QStringLiteral("Delete account?"),
                            QStringLiteral("This permanently deletes your account: saved stations, podcast "
                                           "subscriptions, recordings (including the audio files), and your sign-in "
                                           "identity. This cannot be undone."),
                        }));
        QCOMPARE(child<QPushButton>(dialog, "confirmDeleteAccount")->text(), QStringLiteral("Delete forever"));
        auto *cancel = child<QPushButton>(dialog, "cancelDeleteAccount");
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // The progress dialog belongs to a running deletion; its absence and the empty request
        // list show that none was started.
        QVERIFY(!settings->findChild<QDialog *>(QStringLiteral("deleteAccountProgress")));
        QVERIFY(f.accountRequests().isEmpty());
        QVERIFY(f.store()->isOidcAuthenticated());
    }

    void deletedAccountGoesHomeWithAMessage()
    {
        Fixture f;
        f.peer.route("DELETE", QStringLiteral("/api/account"), ScriptedReply::json(200, R"({"deleted":true})"));
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(child<QPushButton>(settings, "deleteAccountButton"), Qt::LeftButton);
        // The confirmation dialog is a child of the page, so its button is found by searching from
        // the page.
        QTest::mouseClick(child<QPushButton>(settings, "confirmDeleteAccount"), Qt::LeftButton);

        // The page is left once the server has answered, so the depth is polled; the message is
        // expected to be up by then.
        QTRY_COMPARE(f.shell().navigator()->depth(), 1);
        QCOMPARE(f.snackText(), QStringLiteral("Your account has been deleted."));
        const QList<RecordedRequest> deletion = f.accountRequests();
        QCOMPARE(deletion.size(), 1);
        QCOMPARE(deletion.at(0).method, QByteArray("DELETE"));
        QCOMPARE(deletion.at(0).header("authorization").value_or(QByteArray()), QByteArray("Bearer access-1"));
        QVERIFY(!f.store()->isOidcAuthenticated());
        // A progress dialog left behind would block input to the home screen.
        QVERIFY(!QApplication::activeModalWidget());

        // The message stays for four seconds on the manual clock: at 3999 ms it is still there,
        // and one more millisecond, 4000 in all, removes it.
        f.clock->advance(3999ms);
        QVERIFY(f.shell().messenger()->currentSnackBar());
        f.clock->advance(1ms);
        QVERIFY(!f.shell().messenger()->currentSnackBar());
    }

    void refusedDeletionKeepsTheUserSignedIn()
    {
        Fixture f;
        // The delay holds the answer back long enough to examine the progress dialog.
        f.peer.route("DELETE", QStringLiteral("/api/account"),
                     ScriptedReply::text(500, "database is down").withDelay(300ms));
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(child<QPushButton>(settings, "deleteAccountButton"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(settings, "confirmDeleteAccount"), Qt::LeftButton);

        QPointer<QDialog> progress = child<QDialog>(settings, "deleteAccountProgress");
        QVERIFY(progress && progress->isVisible());
        // Neither Esc nor the window's close button take it away while the deletion runs.
        QTest::keyClick(progress, Qt::Key_Escape);
        progress->close();
        // Checks both halves again, since a closed dialog may be merely hidden or destroyed
        // altogether.
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(f.shell().navigator()->top(), settings);

        // The message carries the status code but not the body "database is down".
        QTRY_COMPARE(f.snackText(), QStringLiteral("Account deletion failed: Exception: HTTP 500"));
        // Polled separately, as the dialog may be destroyed a little after the message appears.
        QTRY_VERIFY(!progress);
        QVERIFY(f.store()->isOidcAuthenticated());
        QCOMPARE(f.shell().navigator()->top(), settings);
        QVERIFY(child<QWidget>(settings, "accountSections")->isVisible());
    }

    void leavingThePageDuringDeletionShowsNothing()
    {
        Fixture f;
        // The answer is delayed so that the page is popped while the request is still on its way.
        f.peer.route("DELETE", QStringLiteral("/api/account"),
                     ScriptedReply::json(200, R"({"deleted":true})").withDelay(200ms));
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QTest::mouseClick(child<QPushButton>(settings, "deleteAccountButton"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(settings, "confirmDeleteAccount"), Qt::LeftButton);
        QPointer<QWidget> page = settings;
        f.shell().navigator()->pop();
        // The page may outlive pop() for a while, so its destruction is waited for before the
        // result of the deletion is checked.
        QTRY_VERIFY(!page);
        // The deletion itself goes on; only the page's reactions are gone with it.
        QTRY_VERIFY(!f.store()->isOidcAuthenticated());
        QCOMPARE(f.accountRequests().size(), 1);
        // Checked after the sign-out, when the answer has been handled and a message would have
        // had its chance to appear.
        QVERIFY(!f.shell().messenger()->currentSnackBar());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void escapeGoesBackUnlessADialogIsOpen()
    {
        Fixture f;
        f.signIn();
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        QVERIFY(QTest::qWaitForWindowActive(&f.shell()));
        QTest::mouseClick(child<QPushButton>(settings, "deleteAccountButton"), Qt::LeftButton);
        QPointer<QDialog> dialog = child<QDialog>(settings, "deleteAccountDialog");
        // The key goes to the application's focus widget, so the dialog has to be the active
        // window first, or Escape would reach the page below.
        QTRY_VERIFY(dialog && dialog->isActiveWindow());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        QCOMPARE(f.shell().navigator()->top(), settings);
        // Which window becomes active after a dialog closes is up to the window system, so the
        // shell is activated explicitly before the next key.
        f.shell().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.shell()));
        QVERIFY(settings->isAncestorOf(QApplication::focusWidget()));

        // The same key now reaches the page, and with no dialog open it goes back to the home
        // screen.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(f.shell().navigator()->depth(), 1);

        // The back button does the same.
        auto *about = f.push<AboutScreen>(QStringLiteral("/about"));
        auto *back = child<QAbstractButton>(about, "backButton");
        QCOMPARE(back->toolTip(), QStringLiteral("Back (Alt+Left)"));
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(f.shell().navigator()->depth(), 1);
    }

    void settingsLooksRightInLightAndDark()
    {
        Fixture f;
        f.signIn();
        f.setMode(ThemeMode::light);
        auto *settings = f.push<SettingsScreen>(QStringLiteral("/settings"));
        f.shell().show();
        // The error colour marks the destructive button in either brightness.
        auto *remove = child<QPushButton>(settings, "deleteAccountButton");
        // The palette is checked in light mode; the pictures below show the button in both modes.
        QCOMPARE(remove->palette().color(QPalette::ButtonText), NeuColors::of(settings).tokens.error);
        saveShot(f.shell(), QStringLiteral("settings-light.png"));
        f.setMode(ThemeMode::dark);
        saveShot(f.shell(), QStringLiteral("settings-dark.png"));
        saveShotAt2x(f.shell(), QStringLiteral("settings-dark@2x.png"));
        QTest::mouseClick(remove, Qt::LeftButton);
        auto *dialog = child<QDialog>(settings, "deleteAccountDialog");
        QVERIFY(dialog);
        // The dialog is a window of its own and would not appear in a picture of the shell.
        saveShot(*dialog, QStringLiteral("settings-delete-dialog-dark.png"));
    }
};

// Creates the QApplication and runs the test slots. The class with Q_OBJECT lives in this source
// file, so the moc output has to be included below it.
QTEST_MAIN(TestAboutSettings)
#include "tst_aboutsettings.moc"
