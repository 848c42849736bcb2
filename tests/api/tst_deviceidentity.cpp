/*
 * Checks that a device id is made once, stored, and reused for as long as the store holds it.
 * Several tests build DeviceIdentityService on a MemoryPreferences that they keep hold of, so they
 * can restart, clear or break the store between loads and count its syncs. The last two go through
 * deviceIdentityProvider in a ServiceRegistry whose store is overridden with the same kind of
 * object. One test uses a settings file in a temporary directory instead.
 */
#include "platform/memorypreferences.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/settingspreferences.h"
#include "providers/deviceidentityprovider.h"
#include "services/deviceidentityservice.h"
#include "support/awaittask.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

bool isLowerCaseUuidV4(const QString &text)
{
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. Upper-case digits do not match.
    static const QRegularExpression pattern(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    return pattern.match(text).hasMatch();
}

} // namespace

class TestDeviceIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstLoadCreatesAndWritesAnId()
    {
        auto store = std::make_shared<MemoryPreferences>();
        const DeviceIdentity identity = DeviceIdentityService(store).load();
        QVERIFY2(isLowerCaseUuidV4(identity.deviceId), qPrintable(identity.deviceId));
        // Written through to disk before it is handed out.
        QCOMPARE(store->persistedValue(u"device_id"_s), QVariant(identity.deviceId));
        QCOMPARE(identity.deviceName, DeviceIdentityService::operatingSystemName());
        QVERIFY(!identity.deviceName.isEmpty());
    }

    void restartReusesTheIdAndDeletionMakesANewOne()
    {
        auto store = std::make_shared<MemoryPreferences>();
        const QString first = DeviceIdentityService(store).load().deviceId;
        store->restart();
        QCOMPARE(DeviceIdentityService(store).load().deviceId, first);
        // One sync over both loads: the first wrote the new id, the second found it and wrote
        // nothing.
        QCOMPARE(store->syncCount(), 1);
        store->clear();
        const QString second = DeviceIdentityService(store).load().deviceId;
        QVERIFY(isLowerCaseUuidV4(second));
        QVERIFY(second != first);
    }

    void emptyStoredIdIsReplaced()
    {
        auto store = std::make_shared<MemoryPreferences>();
        // The key is set but holds no text, so a check for the key alone would keep a useless id.
        store->setValue(u"device_id"_s, QString());
        QVERIFY(isLowerCaseUuidV4(DeviceIdentityService(store).load().deviceId));
    }

    void storedIdSurvivesARealSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prefs.ini"_s);
        // The separate SettingsPreferences objects are given nothing in common but the path, so an
        // equal id in the second load has to come from the file.
        const QString first = DeviceIdentityService(std::make_shared<SettingsPreferences>(path)).load().deviceId;
        QCOMPARE(DeviceIdentityService(std::make_shared<SettingsPreferences>(path)).load().deviceId, first);
        QVERIFY(QFile::remove(path));
        QVERIFY(DeviceIdentityService(std::make_shared<SettingsPreferences>(path)).load().deviceId != first);
    }

    // A load needs a working write when there is no id yet; with one stored, reading it is enough.
    // The fails column is the outcome expected for the row.
    void failingStoreFailsTheLoad_data()
    {
        QTest::addColumn<bool>("hasId");
        QTest::addColumn<bool>("allFail");
        QTest::addColumn<bool>("fails");
        QTest::newRow("nothing works") << true << true << true;
        QTest::newRow("writes fail, no id yet") << false << false << true;
        QTest::newRow("writes fail, id stored") << true << false << false;
    }

    void failingStoreFailsTheLoad()
    {
        QFETCH(bool, hasId);
        QFETCH(bool, allFail);
        QFETCH(bool, fails);
        auto store = std::make_shared<MemoryPreferences>();
        if (hasId)
            store->setValue(u"device_id"_s, u"0b6f4f6e-3c55-4e1b-9d5a-3f7d2f0f3c11"_s);
        // One of two failure modes is set in each row, after the id is in place; allFail false
        // leaves reads working.
        store->setFailing(allFail);
        store->setFailingWrites(!allFail);
        bool failed = false;
        try {
            QCOMPARE(DeviceIdentityService(store).load().deviceId, u"0b6f4f6e-3c55-4e1b-9d5a-3f7d2f0f3c11"_s);
        } catch (const AppError &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
    }

    void entryLoadsOncePerProcess()
    {
        auto store = std::make_shared<MemoryPreferences>();
        // The override takes a pointer to the base type, while the test keeps its
        // MemoryPreferences pointer to control the same store.
        ServiceRegistry registry(
            {overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(store))});
        const DeviceIdentity identity = awaitTask(registry.future(deviceIdentityProvider));
        QVERIFY(isLowerCaseUuidV4(identity.deviceId));
        QCOMPARE(registry.read(deviceIdentityProvider).valueOrNone(), std::optional<DeviceIdentity>(identity));
        // Reading again neither reloads nor writes.
        store->setFailing(true);
        QCOMPARE(registry.read(deviceIdentityProvider).valueOrNone(), std::optional<DeviceIdentity>(identity));
        QCOMPARE(store->syncCount(), 1);
    }

    void entryReportsAFailingStore()
    {
        auto store = std::make_shared<MemoryPreferences>();
        store->setFailing(true);
        ServiceRegistry registry(
            {overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(store))});
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(registry.future(deviceIdentityProvider)));
        // Polls while handling events, since the entry may take on its error state a little after
        // the future throws.
        QTRY_VERIFY(registry.read(deviceIdentityProvider).hasError());
        QVERIFY(!registry.read(deviceIdentityProvider).errorMessage().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_deviceidentity.moc"
