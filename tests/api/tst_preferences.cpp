#include "core/apperror.h"
#include "platform/memorypreferences.h"
#include "platform/settingspreferences.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace mirelune;
using namespace Qt::StringLiterals;

class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void settingsKeepTypedValuesAcrossARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prefs.ini"_s);
        {
            SettingsPreferences prefs(path);
            prefs.setValue(u"themeMode"_s, u"dark"_s);
            prefs.setValue(u"alarms.nextId"_s, 42);
            prefs.setValue(u"remote_control_consent"_s, true);
            prefs.setValue(u"playbackSpeed"_s, 1.5);
            prefs.setValue(u"remote_config.json"_s, uR"({"a":"ü, b=c"})"_s);
            prefs.setValue(u"gone"_s, u"x"_s);
            prefs.remove(u"gone"_s);
            prefs.sync();
        }
        SettingsPreferences reopened(path);
        QCOMPARE(reopened.string(u"themeMode"_s), u"dark"_s);
        QCOMPARE(reopened.integer(u"alarms.nextId"_s), 42);
        QCOMPARE(reopened.boolean(u"remote_control_consent"_s), true);
        QCOMPARE(reopened.value(u"playbackSpeed"_s)->toDouble(), 1.5);
        QCOMPARE(reopened.string(u"remote_config.json"_s), uR"({"a":"ü, b=c"})"_s);
        QVERIFY(!reopened.value(u"gone"_s));
        QVERIFY(!reopened.value(u"never"_s));
    }

    void settingsSyncReportsAnUnwritableFile()
    {
        QTemporaryDir dir;
        // The parent "directory" is a file, so nothing can be written below it (even as root).
        QFile blocker(dir.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsPreferences prefs(dir.filePath(u"blocker/prefs.ini"_s));
        prefs.setValue(u"device_id"_s, u"x"_s);
        QVERIFY_THROWS_EXCEPTION(AppError, prefs.sync());
    }

    void defaultStoreIsTheUserConfigLocation()
    {
        SettingsPreferences prefs;
        QVERIFY2(prefs.fileName().contains(u"Mirelune"_s), qPrintable(prefs.fileName()));
    }

    void memoryFailureSwitches_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("failsWhenFailing");
        QTest::addColumn<bool>("failsWhenWritesFail");
        QTest::newRow("value") << u"value"_s << true << false;
        QTest::newRow("setValue") << u"setValue"_s << true << true;
        QTest::newRow("remove") << u"remove"_s << true << true;
        QTest::newRow("sync") << u"sync"_s << true << true;
    }

    void memoryFailureSwitches()
    {
        QFETCH(QString, operation);
        QFETCH(bool, failsWhenFailing);
        QFETCH(bool, failsWhenWritesFail);
        const std::map<QString, std::function<void(MemoryPreferences &)>> ops{
            {u"value"_s, [](MemoryPreferences &p) { p.value(u"k"_s); }},
            {u"setValue"_s, [](MemoryPreferences &p) { p.setValue(u"k"_s, 1); }},
            {u"remove"_s, [](MemoryPreferences &p) { p.remove(u"k"_s); }},
            {u"sync"_s, [](MemoryPreferences &p) { p.sync(); }},
        };
        const auto fails = [&](MemoryPreferences &p) {
            try {
                ops.at(operation)(p);
                return false;
            } catch (const AppError &) {
                return true;
            }
        };
        MemoryPreferences prefs;
        QVERIFY(!fails(prefs));
        prefs.setFailing(true);
        QCOMPARE(fails(prefs), failsWhenFailing);
        prefs.setFailing(false);
        prefs.setFailingWrites(true);
        QCOMPARE(fails(prefs), failsWhenWritesFail);
    }

    void memoryRestartKeepsOnlySyncedValues()
    {
        MemoryPreferences prefs;
        prefs.setValue(u"a"_s, 1);
        prefs.sync();
        prefs.setValue(u"b"_s, 2);
        prefs.remove(u"a"_s);
        QVERIFY(!prefs.value(u"a"_s));
        prefs.restart();
        QCOMPARE(prefs.integer(u"a"_s), 1);
        QVERIFY(!prefs.value(u"b"_s));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
