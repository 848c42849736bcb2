#include "app/bootstrap.h"

#include "app/desktopurlopener.h"
#include "app/orvanebootstrap.h"
#include "app/startupmarks.h"
#include "buildsettings.h"
#include "core/apperror.h"
#include "core/crashreporter.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/urlopenerprovider.h"

#include <QApplication>
#include <QScreen>

#include <clocale>

namespace mirelune {

namespace {

const QString kGeometryKey = QStringLiteral("window.geometry");

// The last size and place of the window, else a comfortable size centred on the screen.
void restoreWindow(QWidget &window, PreferencesStore &prefs)
{
    try {
        if (const std::optional<QString> saved = prefs.string(kGeometryKey))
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
        prefs.setValue(kGeometryKey, QString::fromLatin1(window.saveGeometry().toBase64()));
        prefs.sync();
    } catch (const AppError &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("window geometry not saved: ") + e.message();
    }
}

int _bootstrap(QApplication &app)
{
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    // The composition root: platform services that need the GUI library are wired here and nowhere else.
    ServiceRegistry registry(
        {overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(std::make_shared<DesktopUrlOpener>()))});
    OrvaneBootstrap root(registry, OrvaneBootstrap::defaultStartupSteps());
    root.setWindowTitle(QStringLiteral("Mirelune"));
    root.setMinimumSize(420, 480);
    const std::shared_ptr<PreferencesStore> prefs = registry.read(preferencesStoreProvider);
    restoreWindow(root, *prefs);
    watchStartupMarks(&root);
    root.show();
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
    return CrashReporter::init(CrashReporterSettings::defaults(), [argc, argv]() mutable {
        QApplication app(argc, argv);
        return _bootstrap(app);
    });
}

} // namespace mirelune
