// The waveform picture: which peaks each column shows, and the pixels it paints, on fixtures small enough to count.
#include "components/playback/waveformrenderer.h"

#include <QTest>

using namespace mirelune;

using Peaks = std::vector<float>;
using Columns = std::vector<WaveformRenderer::Column>;
Q_DECLARE_METATYPE(Peaks)
Q_DECLARE_METATYPE(Columns)

namespace {

const QColor kLoud(255, 0, 0);
const QColor kQuiet(0, 0, 255);

WaveformRenderer::Column col(float low, float high)
{
    return WaveformRenderer::Column{low, high};
}

bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Rows of column `x` that are painted, top first.
QList<int> paintedRows(const QImage &image, int x)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y).alpha() > 0)
            rows << y;
    return rows;
}

QList<int> range(int first, int last)
{
    QList<int> out;
    for (int y = first; y <= last; ++y)
        out << y;
    return out;
}

} // namespace

class TestWaveformRenderer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void columnsShowTheLoudestAndQuietestPeakUnderThem_data()
    {
        QTest::addColumn<Peaks>("peaks");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("count");
        QTest::addColumn<Columns>("expected");
        const Peaks four{0.1f, 0.9f, 0.2f, 0.4f};
        QTest::newRow("two peaks a column") << four << 0.0 << 1.0 << 2 << Columns{col(0.1f, 0.9f), col(0.2f, 0.4f)};
        QTest::newRow("one peak a column")
            << four << 0.0 << 1.0 << 4 << Columns{col(0.1f, 0.1f), col(0.9f, 0.9f), col(0.2f, 0.2f), col(0.4f, 0.4f)};
        QTest::newRow("the second half") << four << 0.5 << 1.0 << 2 << Columns{col(0.2f, 0.2f), col(0.4f, 0.4f)};
        // A peak split between two columns counts in both.
        QTest::newRow("uneven split") << Peaks{0.2f, 0.8f, 0.5f} << 0.0 << 1.0 << 2
                                      << Columns{col(0.2f, 0.8f), col(0.5f, 0.8f)};
        // Zoomed in beyond one peak a column: between the centres of the neighbouring peaks.
        QTest::newRow("narrower than a peak") << Peaks{0.0f, 1.0f} << 0.0 << 1.0 << 4
                                              << Columns{col(0, 0), col(0.25f, 0.25f), col(0.75f, 0.75f), col(1, 1)};
        QTest::newRow("no peaks") << Peaks{} << 0.0 << 1.0 << 3 << Columns(3);
        QTest::newRow("range out of bounds is clamped")
            << four << -1.0 << 2.0 << 2 << Columns{col(0.1f, 0.9f), col(0.2f, 0.4f)};
    }
    void columnsShowTheLoudestAndQuietestPeakUnderThem()
    {
        QFETCH(Peaks, peaks);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, count);
        QFETCH(Columns, expected);
        const Columns got = WaveformRenderer::columns(peaks, from, to, count);
        QCOMPARE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            QVERIFY2(qFuzzyCompare(1 + got[i].low, 1 + expected[i].low) &&
                         qFuzzyCompare(1 + got[i].high, 1 + expected[i].high),
                     qPrintable(QStringLiteral("column %1: %2..%3").arg(i).arg(got[i].low).arg(got[i].high)));
        }
    }

    void paintsTheLoudBandWithTheQuietCoreOverIt()
    {
        // Four columns of a picture 20 pixels high: full scale, silence, a loud 0.75 over a quiet 0.25, and 0.5.
        const Peaks peaks{1, 1, 0, 0, 0.25f, 0.75f, 0.5f, 0.5f};
        const QImage image = WaveformRenderer::render(peaks, 0, 1, QSize(4, 20), 1.0, {kLoud, kQuiet});
        QCOMPARE(image.size(), QSize(4, 20));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);

        QCOMPARE(paintedRows(image, 0), range(0, 19));
        QVERIFY(near(image.pixelColor(0, 0), kQuiet));
        // Silence is a line two pixels high round the middle.
        QCOMPARE(paintedRows(image, 1), range(9, 10));
        QVERIFY(near(image.pixelColor(1, 9), kQuiet));
        // 0.75 of a reach of 10 is 7.5 either side: rows 2 (half covered) to 17 (half covered).
        QCOMPARE(paintedRows(image, 2), range(2, 17));
        QCOMPARE(image.pixelColor(2, 2).alpha(), 128);
        QVERIFY(near(image.pixelColor(2, 5), kLoud));
        QVERIFY(near(image.pixelColor(2, 10), kQuiet));
        QVERIFY(near(image.pixelColor(2, 14), kLoud));
        QCOMPARE(paintedRows(image, 3), range(5, 14));
        QVERIFY(near(image.pixelColor(3, 5), kQuiet));
    }

    void drawsEveryDevicePixelAtHigherDensities()
    {
        const Peaks peaks{1, 0};
        const QImage image = WaveformRenderer::render(peaks, 0, 1, QSize(2, 10), 2.0, {kLoud, kQuiet});
        QCOMPARE(image.size(), QSize(4, 20));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QCOMPARE(image.deviceIndependentSize(), QSizeF(2, 10));
        // Four device columns over two peaks: full scale, two steps between, and silence.
        QCOMPARE(paintedRows(image, 0), range(0, 19));
        QCOMPARE(paintedRows(image, 1), range(2, 17));
        QCOMPARE(paintedRows(image, 2), range(7, 12));
        QCOMPARE(paintedRows(image, 3), range(9, 10));
    }

    void aPictureOfNothingIsEmptyNotBroken_data()
    {
        QTest::addColumn<Peaks>("peaks");
        QTest::addColumn<QSize>("size");
        QTest::newRow("no peaks") << Peaks{} << QSize(10, 10);
        QTest::newRow("no width") << Peaks{1} << QSize(0, 10);
        QTest::newRow("no height") << Peaks{1} << QSize(10, 0);
    }
    void aPictureOfNothingIsEmptyNotBroken()
    {
        QFETCH(Peaks, peaks);
        QFETCH(QSize, size);
        const QImage image = WaveformRenderer::render(peaks, 0, 1, size, 1.0, {kLoud, kQuiet});
        // An image without width or height is a null image.
        QCOMPARE(image.size(), size.isEmpty() ? QSize(0, 0) : size);
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(paintedRows(image, x).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWaveformRenderer)
#include "tst_waveformrenderer.moc"
