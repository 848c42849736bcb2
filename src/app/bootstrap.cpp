#include "app/bootstrap.h"

#include "app/orvaneapp.h"
#include "app/orvanebootstrap.h"
#include "app/platformwiring.h"
#include "app/startupmarks.h"
#include "app/terminationsignals.h"
#include "buildsettings.h"
#include "core/apperror.h"
#include "core/crashreporter.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "desktop/mprisservice.h"
#include "desktop/singleinstance.h"
#include "platform/appdirectories.h"
#include "platform/preferencekeys.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/audioproviders.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include <clocale>

namespace mirelune {

namespace {

// The last size and place of the window, else a comfortable size centred on the screen.
void restoreWindow(QWidget &window, PreferencesStore &prefs)
{
    try {
        if (const std::optional<QString> saved = prefs.find(pref::windowGeometry))
            if (window.restoreGeometry(QByteArray::fromBase64(saved->toLatin1())))
                return;
    } catch (const AppError &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("window geometry not read: ") + e.message();
    }
    QSize size(1120, 760);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        size = size.boundedTo(available.size() * 0.9);
        window.resize(size);
        window.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
        return;
    }
    window.resize(size);
}

void saveWindow(const QWidget &window, PreferencesStore &prefs)
{
    try {
        prefs.set(pref::windowGeometry, QString::fromLatin1(window.saveGeometry().toBase64()));
        prefs.sync();
    } catch (const AppError &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("window geometry not saved: ") + e.message();
    }
}

// What the command line asks to open, if anything; --help and --version answer and end here.
std::optional<QString> parseCommandLine(QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Internet radio: stations, live titles, rewind and recordings."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("A stream address or a playlist (.pls, .m3u, .m3u8, .xspf) to play."),
                                 QStringLiteral("[address]"));
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return std::nullopt;
    return SingleInstance::openArgumentUri(positional.first(), QDir::currentPath());
}

int _bootstrap(QApplication &app)
{
    const std::optional<QString> toOpen = parseCommandLine(app);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString handOverError;
    switch (SingleInstance::claimOrHandOver(bus, toOpen, &handOverError)) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "Mirelune is already running but did not answer: %s\n", qPrintable(handOverError));
        return 1;
    }
    quitOnTerminationSignals(app);
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    // The composition root: the real platform services are wired here and nowhere else.
    ServiceRegistry registry(desktopPlatform());
    OrvaneBootstrap root(registry, OrvaneBootstrap::defaultStartupSteps());
    root.setWindowTitle(QStringLiteral("Mirelune"));
    root.setWindowIcon(QIcon::fromTheme(MprisService::desktopEntryName()));
    root.setMinimumSize(420, 480);
    const std::shared_ptr<PreferencesStore> prefs = registry.read(preferencesStoreProvider);
    restoreWindow(root, *prefs);
    watchStartupMarks(&root);

    MprisService mpris(registry, registry.read(appDirectoriesProvider).cache + QStringLiteral("/media-controls"));
    QObject::connect(&mpris, &MprisService::raiseRequested, &root, [&root]() {
        // Out of the taskbar, but a maximised window stays maximised.
        root.setWindowState(root.windowState() & ~Qt::WindowMinimized);
        root.show();
        root.raise();
        root.activateWindow();
    });
    QObject::connect(&mpris, &MprisService::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&mpris, &MprisService::openRequested, &root,
                     [&root](const QString &uri) { root.app()->openStream(uri); });
    // A logout asks to save before it ends the program; it may not wait for the event loop to finish.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &root, [&root, prefs]() { saveWindow(root, *prefs); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &root,
                     [&registry]() { registry.owner(audioPlayerProvider)->stop(); });

    root.show();
    // After the first frame: the player's engine starts when first asked. Opening the stream earlier, while the
    // window builds, was measured to gain nothing: playback starts on events the busy event loop handles anyway.
    QTimer::singleShot(0, &root, [&root, &mpris, bus, toOpen]() {
        if (bus.isConnected())
            mpris.exportOn(bus);
        watchFirstAudio(root.app()->registry(), &root);
        if (toOpen)
            root.app()->openStream(*toOpen);
    });
    const int code = app.exec();
    saveWindow(root, *prefs);
    return code;
}

} // namespace

int runMain(int argc, char **argv)
{
    // Names first: the crash reporter keeps its reports in the application's data location.
    QCoreApplication::setOrganizationName(QStringLiteral("Mirelune"));
    QCoreApplication::setApplicationName(QStringLiteral("Mirelune"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::appVersion));
    // The desktop matches the window to its launcher and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.mirelune.Mirelune"));
    return CrashReporter::init(CrashReporterSettings::defaults(), [argc, argv]() mutable {
        QApplication app(argc, argv);
        return _bootstrap(app);
    });
}

} // namespace mirelune
