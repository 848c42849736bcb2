/*
 * Exercises two preference stores, one backed by an INI file and one in memory, through untyped
 * string names and through typed keys. The file tests write in an inner scope, sync, and open a
 * second store on the same path, so what they read has to come from disk. The memory tests turn on
 * failure switches and use a restart that goes back to the last sync. Typed keys are compared with
 * the literal stored names, so a changed name, type or default shows up as a failed row. Where a
 * slot has a partner ending in _data, Qt Test runs it once for each row of that partner's table.
 */
#include "core/apperror.h"
#include "platform/memorypreferences.h"
#include "platform/preferencekeys.h"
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
    // Runs once before the tests and points the standard locations at test directories. Without
    // it, the store opened with no path could use the real settings of whoever runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void settingsKeepTypedValuesAcrossARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prefs.ini"_s);
        {
            // This store lives only inside the inner scope, so it is destroyed before the file is
            // opened again. With both alive at once, the second could be served from state shared
            // in memory instead of from the file.
            SettingsPreferences prefs(path);
            prefs.setValue(u"themeMode"_s, u"dark"_s);
            prefs.setValue(u"alarms.nextId"_s, 42);
            prefs.setValue(u"remote_control_consent"_s, true);
            prefs.setValue(u"playbackSpeed"_s, 1.5);
            // Quotes, a comma, an equals sign and a non-ASCII letter mean something to an INI file
            // or need encoding, so this text proves that escaping works in both directions.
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
        // Setting the value must not throw, even though the path can't be written. The failure is
        // expected only from sync, where the value has to reach the file.
        prefs.setValue(u"device_id"_s, u"x"_s);
        QVERIFY_THROWS_EXCEPTION(AppError, prefs.sync());
    }

    void defaultStoreIsTheUserConfigLocation()
    {
        SettingsPreferences prefs;
        // QVERIFY2 prints the actual path when the check fails, which shows where the store ended
        // up.
        QVERIFY2(prefs.fileName().contains(u"Mirelune"_s), qPrintable(prefs.fileName()));
    }

    void memoryFailureSwitches_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("failsWhenFailing");
        QTest::addColumn<bool>("failsWhenWritesFail");
        // Reading is the one operation that tells the switches apart: it fails under the general
        // switch but still works when only writes fail.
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
        // Maps the operation name of a row to the call it stands for. An unknown name makes at()
        // throw std::out_of_range, which the AppError handler below lets through, so a mistyped
        // row can't pass as an expected failure.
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
        // The first switch is cleared so that the next result depends on the write switch alone.
        // Left on, it would make the value row fail where success is expected.
        prefs.setFailing(false);
        prefs.setFailingWrites(true);
        QCOMPARE(fails(prefs), failsWhenWritesFail);
    }

    void memoryRestartKeepsOnlySyncedValues()
    {
        MemoryPreferences prefs;
        prefs.setValue(u"a"_s, 1);
        prefs.sync();
        // Both changes after the sync are unsaved: b is added and a is removed. The restart has to
        // undo them, so a reads 1 again and b is absent.
        prefs.setValue(u"b"_s, 2);
        prefs.remove(u"a"_s);
        QVERIFY(!prefs.value(u"a"_s));
        prefs.restart();
        QCOMPARE(prefs.integer(u"a"_s), 1);
        QVERIFY(!prefs.value(u"b"_s));
    }

    // The keys as earlier runs stored them: renaming one would lose what users have kept.
    void everyKeyKeepsItsStoredName_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("stored");
        // The key parameter is generic because the keys hold different value types. The stored
        // name also serves as the row name, so a failure names the key concerned.
        const auto row = [](const auto &key, const char *stored) {
            QTest::newRow(stored) << key.text() << QString::fromLatin1(stored);
        };
        row(pref::deviceId, "device_id");
        row(pref::themeMode, "themeMode");
        row(pref::syncServerHost, "syncServerHost");
        row(pref::remoteConfigJson, "remote_config.json");
        row(pref::remoteConfigFetchedAt, "remote_config.fetched_at");
        row(pref::remoteConfigNudgedVersion, "remote_config.nudged_version");
        row(pref::playbackSpeed, "playbackSpeed");
        row(pref::remoteControlConsent, "remote_control_consent");
        row(pref::podcastDownloads, "podcast_downloads");
        row(pref::recordingsSort, "recordings.sort");
        row(pref::recordingDownloads, "recording_downloads");
        row(pref::uploadsQueue, "uploads.queue");
        row(pref::alarms, "alarms.v1");
        row(pref::alarmsNextId, "alarms.nextId");
        row(pref::windowGeometry, "window.geometry");
    }
    void everyKeyKeepsItsStoredName()
    {
        QFETCH(QString, declared);
        QFETCH(QString, stored);
        QCOMPARE(declared, stored);
    }

    // Typed reads of what an INI file gives back as text, of values of another type and of nothing at all.
    void typedKeysReadTheirTypeOrTheirDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("speed");
        // The timestamps in these rows are about 1.7 trillion, far beyond 32 bits, so the column
        // has to be qint64.
        QTest::addColumn<qint64>("fetchedAt");
        QTest::addColumn<QString>("mode");
        QTest::newRow("typed values") << u"typed"_s << 1.5 << qint64(1700000000000) << u"dark"_s;
        QTest::newRow("texts of an INI file") << u"texts"_s << 1.5 << qint64(1700000000000) << u"dark"_s;
        // One text is stored under three keys. As a number it is unreadable, so speed and time
        // fall back to 1.0 and 0, but it is a valid string, so the mode comes back as fast and not
        // as system.
        QTest::newRow("unreadable") << u"garbage"_s << 1.0 << qint64(0) << u"fast"_s;
        // Qt can parse nan as a double, so a successful conversion is not enough: the speed must
        // still fall back to 1.0.
        QTest::newRow("not a finite number") << u"nan"_s << 1.0 << qint64(0) << u"nan"_s;
        QTest::newRow("nothing stored") << QString() << 1.0 << qint64(0) << u"system"_s;
    }
    void typedKeysReadTheirTypeOrTheirDefault()
    {
        QFETCH(QString, stored);
        QFETCH(double, speed);
        QFETCH(qint64, fetchedAt);
        QFETCH(QString, mode);
        MemoryPreferences prefs;
        if (stored == u"typed"_s) {
            prefs.setValue(u"playbackSpeed"_s, 1.5);
            prefs.setValue(u"remote_config.fetched_at"_s, qint64(1700000000000));
            prefs.setValue(u"themeMode"_s, u"dark"_s);
        } else if (stored == u"texts"_s) {
            prefs.setValue(u"playbackSpeed"_s, u"1.5"_s);
            prefs.setValue(u"remote_config.fetched_at"_s, u"1700000000000"_s);
            prefs.setValue(u"themeMode"_s, u"dark"_s);
        } else if (!stored.isEmpty()) {
            const QString text = stored == u"nan"_s ? u"nan"_s : u"fast"_s;
            prefs.setValue(u"playbackSpeed"_s, text);
            prefs.setValue(u"remote_config.fetched_at"_s, text);
            prefs.setValue(u"themeMode"_s, text);
        }
        QCOMPARE(prefs.get(pref::playbackSpeed), speed);
        QCOMPARE(prefs.get(pref::remoteConfigFetchedAt), fetchedAt);
        QCOMPARE(prefs.get(pref::themeMode), mode);
        // find must be empty when the value is missing or unreadable, where get gives the default.
        // The comparison with 1.0 works because only the fallback rows expect that speed; a row
        // that really stores 1.0 would need its own column.
        QCOMPARE(prefs.find(pref::playbackSpeed).has_value(), speed != 1.0);
    }

    // What a typed write stores is what the untyped reads of earlier versions read back, in a real INI file too.
    void typedWritesKeepTheStoredForms()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prefs.ini"_s);
        {
            SettingsPreferences prefs(path);
            prefs.set(pref::playbackSpeed, 0.75);
            prefs.set(pref::remoteConfigFetchedAt, qint64(1700000000123));
            prefs.set(pref::uploadsQueue, uR"([{"id":"a"}])"_s);
            // Set and unset before the sync, so the key must be missing for both the untyped and
            // the typed read after reopening.
            prefs.set(pref::deviceId, u"gone"_s);
            prefs.unset(pref::deviceId);
            prefs.sync();
        }
        SettingsPreferences reopened(path);
        QCOMPARE(reopened.value(u"playbackSpeed"_s)->toDouble(), 0.75);
        QCOMPARE(reopened.integer(u"remote_config.fetched_at"_s), qint64(1700000000123));
        QCOMPARE(reopened.string(u"uploads.queue"_s), uR"([{"id":"a"}])"_s);
        QVERIFY(!reopened.value(u"device_id"_s));
        QVERIFY(!reopened.find(pref::deviceId));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
