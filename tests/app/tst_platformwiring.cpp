// Platform services are wired in one place: every platform entry fails, naming itself, until the composition root
// (or a test) wires it, and the composition root wires every one of them.
#include "app/platformwiring.h"
#include "core/apperror.h"
#include "core/serviceregistry.h"
#include "platform/appdirectories.h"
#include "platform/downloadmanagerprovider.h"
#include "platform/filepickerprovider.h"
#include "platform/networkprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"
#include "providers/uploadsproviders.h"
#include "quillet/providers/quilletproviders.h"

#include <QLoggingCategory>
#include <QTest>

#include <functional>
#include <set>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

struct PlatformEntry {
    const EntryBase *entry;
    std::function<void(ServiceRegistry &)> read;
};

template <class E> PlatformEntry platformEntry(const E &entry)
{
    return {&entry, [&entry](ServiceRegistry &registry) { registry.read(entry); }};
}

// Every entry that reaches the machine: the keyring, the settings file, the sound device, the desktop, the
// network and the user's folders.
const std::vector<PlatformEntry> &platformEntries()
{
    static const std::vector<PlatformEntry> entries{
        platformEntry(secureStoreProvider),        platformEntry(preferencesStoreProvider),
        platformEntry(urlOpenerProvider),          platformEntry(filePickerProvider),
        platformEntry(networkInterfacesProvider),  platformEntry(udpSocketFactoryProvider),
        platformEntry(downloadManagerProvider),    platformEntry(appDirectoriesProvider),
        platformEntry(audioEngineFactoryProvider),
    };
    return entries;
}

QString failureOf(const std::function<void(ServiceRegistry &)> &read)
{
    ServiceRegistry bare;
    try {
        read(bare);
    } catch (const AppError &e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestPlatformWiring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every failed build below is logged as a warning, as it should be; here they are expected.
    void initTestCase() { QLoggingCategory::setFilterRules(u"mirelune.registry.warning=false"_s); }

    void anUnwiredEntryFailsNamingWhatIsMissing_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("missing");
        for (int i = 0; i < int(platformEntries().size()); ++i) {
            const QString name = platformEntries()[size_t(i)].entry->name();
            QTest::newRow(qPrintable(name)) << i << name;
        }
        // What is built on a platform service fails the same way instead of reaching the real one.
        QTest::newRow("the stored session") << -1 << u"secureStoreProvider"_s;
        QTest::newRow("the upload folder") << -2 << u"appDirectoriesProvider"_s;
    }
    void anUnwiredEntryFailsNamingWhatIsMissing()
    {
        QFETCH(int, index);
        QFETCH(QString, missing);
        std::function<void(ServiceRegistry &)> read;
        if (index >= 0)
            read = platformEntries()[size_t(index)].read;
        else if (index == -1)
            read = [](ServiceRegistry &r) { r.read(sessionCredentialsProvider); };
        else
            read = [](ServiceRegistry &r) { r.read(uploadStagingDirProvider); };
        const QString failure = failureOf(read);
        QVERIFY2(failure.startsWith(missing + u" is not wired"_s), qPrintable(failure));
    }

    void theCompositionRootWiresEveryPlatformEntry()
    {
        std::set<const EntryBase *> wired;
        for (const Override &o : desktopPlatform())
            wired.insert(o.entry);
        for (const PlatformEntry &p : platformEntries())
            QVERIFY2(wired.count(p.entry), qPrintable(p.entry->name()));
    }
};

QTEST_MAIN(TestPlatformWiring)
#include "tst_platformwiring.moc"
