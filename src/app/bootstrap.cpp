#include "app/bootstrap.h"

#include "app/desktopurlopener.h"
#include "app/orvanebootstrap.h"
#include "buildsettings.h"
#include "core/crashreporter.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"

#include <QApplication>

#include <clocale>

namespace mirelune {

namespace {

int _bootstrap(QApplication &app)
{
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    // The composition root: platform services that need the GUI library are wired here and nowhere else.
    ServiceRegistry registry(
        {overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(std::make_shared<DesktopUrlOpener>()))});
    OrvaneBootstrap root(registry, OrvaneBootstrap::defaultStartupSteps());
    root.setWindowTitle(QStringLiteral("Mirelune"));
    root.resize(1100, 760);
    root.show();
    return app.exec();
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
