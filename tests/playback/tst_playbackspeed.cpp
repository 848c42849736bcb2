// The saved speed of on-demand items: what a stored value reads as, how a new one is clamped and kept, and a
// store that fails.
#include "platform/memorypreferences.h"
#include "playback/playbackspeed.h"

#include <QRegularExpression>
#include <QTest>

using namespace mirelune;

namespace {

// Has to equal the key PlaybackSpeed uses itself, since the tests both seed the store and inspect
// it through this name.
const QString kKey = QStringLiteral("playbackSpeed");

} // namespace

class TestPlaybackSpeed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Finite numbers outside 0.25 to 3.0 are pulled to the nearer end, so 9.0 reads as 3.0. Text
    // that is no number and infinity fall back to 1.0 instead of being clamped.
    void storedValuesRead_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("speed");
        QTest::newRow("none") << QVariant() << 1.0;
        QTest::newRow("kept") << QVariant(1.5) << 1.5;
        QTest::newRow("as text") << QVariant(QStringLiteral("0.75")) << 0.75;
        QTest::newRow("too fast") << QVariant(9.0) << 3.0;
        QTest::newRow("too slow") << QVariant(0.01) << 0.25;
        QTest::newRow("not a number") << QVariant(QStringLiteral("fast")) << 1.0;
        QTest::newRow("infinite") << QVariant(qInf()) << 1.0;
    }
    void storedValuesRead()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, speed);
        auto prefs = std::make_shared<MemoryPreferences>();
        // The "none" row leaves the key absent rather than storing an invalid value.
        if (stored.isValid())
            prefs->setValue(kKey, stored);
        const PlaybackSpeed saved([prefs]() { return prefs; });
        QCOMPARE(saved.value(), speed);
    }

    void setClampsKeepsAndStores_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("kept");
        QTest::newRow("inside") << 1.25 << 1.25;
        QTest::newRow("above") << 5.0 << 3.0;
        QTest::newRow("below") << 0.1 << 0.25;
        // NaN compares false with both bounds, so clamping alone would not catch it; normal speed
        // is expected.
        QTest::newRow("not a number") << qQNaN() << 1.0;
    }
    void setClampsKeepsAndStores()
    {
        QFETCH(double, given);
        QFETCH(double, kept);
        auto prefs = std::make_shared<MemoryPreferences>();
        PlaybackSpeed saved([prefs]() { return prefs; });
        QCOMPARE(saved.set(given), kept);
        QCOMPARE(saved.value(), kept);
        // A missing entry would read as 0.0, which no row expects, so a skipped write shows up
        // here.
        QCOMPARE(prefs->value(kKey).value_or(QVariant()).toDouble(), kept);
        // A later run reads it back.
        QCOMPARE(PlaybackSpeed([prefs]() { return prefs; }).value(), kept);
    }

    // With reads failing, the stored 2.0 gives way to 1.0. A failed write still leaves the new 1.5
    // in force for this object.
    void aFailingStoreChangesNothingElse()
    {
        auto prefs = std::make_shared<MemoryPreferences>();
        prefs->setValue(kKey, 2.0);
        prefs->setFailing(true);
        // Has to be registered before the read happens. Qt Test also fails the test if the
        // expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not read the playback speed: ")));
        PlaybackSpeed saved([prefs]() { return prefs; });
        QCOMPARE(saved.value(), 1.0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not keep the playback speed: ")));
        QCOMPARE(saved.set(1.5), 1.5);
        QCOMPARE(saved.value(), 1.5);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackSpeed)
#include "tst_playbackspeed.moc"
