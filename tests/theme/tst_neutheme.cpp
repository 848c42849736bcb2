/*
 * Checks the theme by painting real widgets into images and comparing single pixels or whole
 * rectangles with the colours the tokens should give. render() builds a themed gallery, lays it
 * out at a fixed size and keeps widget and image together, so that a test can look up a control by
 * object name and probe the picture at that place. Other tests need no gallery: they check
 * overrides, colour blending, the animated transition, decoration values and the style sheet text
 * directly. The images are also saved to the output directory, but no test reads them back.
 */
#include "components/neugallery.h"
#include "components/neuslider.h"
#include "components/neutabbar.h"
#include "components/neutitlebar.h"
#include "models/remoteconfig.h"
#include "theme/neudecoration.h"
#include "theme/neutheme.h"
#include "theme/neuthemetransition.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace mirelune;

// Lets the enum travel inside a QVariant, which is how addColumn() and QFETCH pass it to a test.
Q_DECLARE_METATYPE(mirelune::Brightness)

namespace {

// Written as 0xAARRGGBB, so the leading FF makes it opaque.
const QColor kBlue = QColor::fromRgba(0xFF2196F3);

QString outputPath(const QString &name)
{
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/theme"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// A gallery laid out and painted at a fixed size, as an image.
struct RenderedGallery {
    // Kept alive beside the image because rectOf() asks the live widgets for their geometry.
    std::unique_ptr<NeuGallery> gallery;
    QImage image;

    // Gives the widget's rectangle in gallery coordinates, however deeply it is nested. These are
    // logical units while pixel() takes image pixels, so the two agree at a device pixel ratio of
    // 1. An unknown name aborts the whole run rather than yielding an empty rectangle that could
    // make a comparison pass.
    QRect rectOf(const char *name) const
    {
        auto *w = gallery->findChild<QWidget *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return QRect(w->mapTo(gallery.get(), QPoint(0, 0)), w->size());
    }
    QColor pixel(int x, int y) const { return image.pixelColor(x, y); }
};

RenderedGallery render(const NeuTokens &tokens, Brightness brightness, const QString &file)
{
    RenderedGallery r;
    r.gallery = std::make_unique<NeuGallery>();
    r.gallery->applyTheme(buildNeuTheme(tokens, brightness));
    // The same size for every render is what lets two images be compared rectangle by rectangle.
    r.gallery->resize(480, 980);
    r.gallery->show();
    // Lay out and polish before grabbing, as a shown window would.
    QCoreApplication::processEvents();
    // A fixed format keeps the comparison of two renders about their pixels and not about how the
    // platform stores a pixmap.
    r.image = r.gallery->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    r.image.save(outputPath(file));
    return r;
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 33 matches 35
// but not 36; callers pass a larger value where antialiasing mixes two colours.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Takes the route of a remote configuration, from JSON through RemoteConfig to applyTo(), instead
// of setting the field directly. kBlue becomes "#ff2196f3", and every token not named keeps its
// built-in value.
NeuTokens accentOnly(const QColor &accent)
{
    const QByteArray json = "{\"theme\":{\"tokens\":{\"accent\":\"" + accent.name(QColor::HexArgb).toLatin1() + "\"}}}";
    const auto config = RemoteConfig::fromJson(QJsonDocument::fromJson(json).object(), std::nullopt, {});
    return config->theme.applyTo();
}

} // namespace

class TestNeuTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titleBarIsAccentWithInkOutlineAlongTheBottom_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    void titleBarIsAccentWithInkOutlineAlongTheBottom()
    {
        QFETCH(Brightness, brightness);
        const NeuTokens tokens = NeuTokens::builtIn();
        const NeuColors colors = NeuColors::of(tokens, brightness);
        const RenderedGallery g =
            render(tokens, brightness,
                   QStringLiteral("gallery-%1.png").arg(brightness == Brightness::dark ? u"dark"_qs : u"light"_qs));
        const QRect bar = g.rectOf("titleBar");
        const int x = bar.left() + bar.width() / 2 + 37; // clear of the title text
        // QRect::right() and bottom() name the last pixel inside the rectangle, so these offsets
        // count inwards from the edge.
        QVERIFY(near(g.pixel(bar.right() - 60, bar.top() + 4), tokens.accent));
        // 2.5 pixels of ink: the bottom two rows fully, the third half, the fourth is accent again.
        QVERIFY(near(g.pixel(x, bar.bottom()), colors.ink));
        QVERIFY(near(g.pixel(x, bar.bottom() - 1), colors.ink));
        // The half-covered row is a mix of ink and accent, so it has to differ clearly from both;
        // a width rounded to 2 or 3 pixels would fail one of these two checks.
        QVERIFY(!near(g.pixel(x, bar.bottom() - 2), colors.ink, 10));
        QVERIFY(!near(g.pixel(x, bar.bottom() - 2), tokens.accent, 10));
        QVERIFY(near(g.pixel(x, bar.bottom() - 3), tokens.accent));
        // The page around the controls is paper.
        const QRect field = g.rectOf("textField");
        QVERIFY(near(g.pixel(field.left() - 4, field.center().y()), colors.paper));
    }

    void panelHasOutlineAndHardShadow()
    {
        const NeuTokens tokens = NeuTokens::builtIn();
        const NeuColors colors = NeuColors::of(tokens, Brightness::light);
        const RenderedGallery g = render(tokens, Brightness::light, QStringLiteral("gallery-panel.png"));
        const QRect panel = g.rectOf("panel");
        const int y = panel.center().y();
        // Left outline 2.5 px: columns 0 and 1 ink, column 3 paper.
        QVERIFY(near(g.pixel(panel.left(), y), colors.ink));
        QVERIFY(near(g.pixel(panel.left() + 1, y), colors.ink));
        QVERIFY(near(g.pixel(panel.left() + 3, y), colors.paper));
        // Shadow: 3 px of ink beyond the right edge of the panel body, no blur.
        const int bodyRight = panel.right() - 3;
        // The widget's rectangle includes the shadow, so the body ends 3 pixels earlier. If
        // panel.right() is 459, bodyRight is 456 and the probes hit columns 458 and 459, the last
        // two of the shadow.
        QVERIFY(near(g.pixel(bodyRight + 2, y), colors.ink));
        QVERIFY(near(g.pixel(bodyRight + 3, y), colors.ink));
        // Nothing above the shadow's top-right offset: paper at the very top right corner region.
        QVERIFY(near(g.pixel(panel.right(), panel.top() + 1), colors.paper));
    }

    // Renders the same gallery twice, with only the accent differing, and sorts the named controls
    // into those that must change and those that must stay identical to the pixel. A control that
    // starts or stops using the accent has to move to the other list.
    void remoteAccentChangesExactlyTheAccentSurfaces()
    {
        const RenderedGallery base = render(NeuTokens::builtIn(), Brightness::light, QStringLiteral("accent-base.png"));
        const RenderedGallery blue = render(accentOnly(kBlue), Brightness::light, QStringLiteral("accent-blue.png"));
        // The rectangles are taken from the base gallery and used on both images, which needs
        // equal sizes.
        QCOMPARE(blue.image.size(), base.image.size());

        const QStringList accentSurfaces{u"titleBar"_qs,  u"primaryButton"_qs, u"fab"_qs,
                                         u"segmented"_qs, u"slider"_qs,        u"snackBar"_qs};
        const QStringList unchanged{u"tabBar"_qs,      u"outlinedButton"_qs, u"textButton"_qs, u"chip"_qs,
                                    u"chipChecked"_qs, u"switchOn"_qs,       u"switchOff"_qs,  u"icon"_qs,
                                    u"textField"_qs,   u"textFieldError"_qs, u"dropdown"_qs,   u"divider"_qs,
                                    u"panel"_qs};
        // One differing pixel is enough here; the probes at the end check that the new colour
        // itself arrives.
        for (const QString &name : accentSurfaces) {
            const QRect r = base.rectOf(name.toLatin1().constData());
            QVERIFY2(base.image.copy(r) != blue.image.copy(r), qPrintable(name));
        }
        // No tolerance here: even a slight shift in colour or layout fails the comparison.
        for (const QString &name : unchanged) {
            const QRect r = base.rectOf(name.toLatin1().constData());
            QVERIFY2(base.image.copy(r) == blue.image.copy(r), qPrintable(name));
        }
        // The accent surfaces now show the new accent.
        const QRect bar = blue.rectOf("titleBar");
        QVERIFY(near(blue.pixel(bar.right() - 60, bar.top() + 4), kBlue));
        const QRect button = blue.rectOf("primaryButton");
        QVERIFY(near(blue.pixel(button.left() + 6, button.center().y()), kBlue));
    }

    void sliderFillsToTheThumbAndOutlinesTheTrack()
    {
        // No theme is applied to this slider, so it is expected to paint in the built-in light
        // colours.
        NeuSlider slider;
        const NeuColors colors = NeuColors::of(NeuTokens::builtIn(), Brightness::light);
        slider.resize(220, 40);
        slider.setRange(0, 100);
        // With 10 pixels inset at both ends the track runs from 10 to 210, so the value 50 puts
        // the thumb near 110. The probe at 40 is therefore in the filled part and the one at 180
        // in the empty part.
        slider.setValue(50);
        const QImage image = slider.grab().toImage();
        image.save(outputPath(u"slider.png"_qs));
        const int midY = 20;
        // Active part before the thumb, inactive (paper) after it, inside the outline.
        QVERIFY(near(image.pixelColor(40, midY), colors.tokens.accent));
        QVERIFY(near(image.pixelColor(180, midY), colors.paper));
        // Track inset 10 px from both ends: nothing painted at x = 5.
        QCOMPARE(image.pixelColor(5, midY), image.pixelColor(5, 1));
        // The track's top edge is ink.
        QVERIFY(near(image.pixelColor(40, midY - 3), colors.ink, 40));
    }

    void connectedTabIsPaperAndOpenAtTheBottom()
    {
        const NeuTokens tokens = NeuTokens::builtIn();
        const NeuColors colors = NeuColors::of(tokens, Brightness::light);
        const RenderedGallery g = render(tokens, Brightness::light, QStringLiteral("tabs.png"));
        const QRect bar = g.rectOf("tabBar");
        auto *tabs = g.gallery->findChild<NeuTabBar *>(u"tabBar"_qs);
        // tabRect() is relative to the tab bar, while the image covers the whole gallery.
        const QRect selected = tabs->tabRect(tabs->currentIndex()).translated(bar.topLeft());
        // Needs a tab to the right of the selected one.
        const QRect other = tabs->tabRect(tabs->currentIndex() + 1).translated(bar.topLeft());
        // Under the selected tab the page continues (paper), under the others runs the page's top outline.
        QVERIFY(near(g.pixel(selected.center().x() + 30, bar.bottom()), colors.paper));
        QVERIFY(near(g.pixel(other.center().x() + 30, bar.bottom()), colors.ink));
        // Unselected tabs sit on the tab strip.
        QVERIFY(near(g.pixel(other.center().x(), other.top() + 3), colors.tabStrip));
        // The selected tab's left side is an ink line.
        QVERIFY(near(g.pixel(selected.left() + 1, selected.center().y() + 8), colors.ink, 30));
    }

    // An override replaces just the entries it holds: an empty one gives the built-in tokens back,
    // and a change to the dark paper leaves the other dark colours and the whole light set alone.
    void applyToKeepsBuiltInsForEmptyAndPartialOverrides()
    {
        QCOMPARE(ThemeOverride().applyTo(), NeuTokens::builtIn());
        ThemeOverride darkPaper;
        darkPaper.dark.insert(u"paper"_qs, 0xFF000000);
        const NeuTokens t = darkPaper.applyTo();
        QCOMPARE(t.dark.paper, QColor(Qt::black));
        QCOMPARE(t.dark.ink, NeuTokens::builtIn().dark.ink);
        QCOMPARE(t.dark.tabStrip, NeuTokens::builtIn().dark.tabStrip);
        QCOMPARE(t.light, NeuTokens::builtIn().light);
        ThemeOverride numbers;
        // The value type is named outright, so that a width is stored as a number and a colour as
        // Argb without relying on conversion.
        numbers.tokens.insert(u"borderWidth"_qs, ThemeOverride::TokenValue(std::in_place_type<double>, 4.0));
        numbers.tokens.insert(u"onAccent"_qs, ThemeOverride::TokenValue(std::in_place_type<Argb>, 0xFFFFFFFF));
        const NeuTokens n = numbers.applyTo();
        QCOMPARE(n.borderWidth, 4.0);
        QCOMPARE(n.onAccent, QColor(Qt::white));
        QCOMPARE(n.radius, NeuTokens::builtIn().radius);
        QCOMPARE(n.accent, NeuTokens::builtIn().accent);
    }

    void colorsOfBrightnessAndOnAccent()
    {
        const NeuTokens t = NeuTokens::builtIn();
        QCOMPARE(NeuColors::of(t, Brightness::dark).paper, t.dark.paper);
        QCOMPARE(NeuColors::of(t, Brightness::light).ink, t.light.ink);
        // on() gives the colours for drawing on a filled surface: ink becomes onAccent here, while
        // paper and tab strip both take the given fill.
        const NeuColors on = NeuColors::of(t, Brightness::dark).on(t.accent);
        QCOMPARE(on.ink, t.onAccent);
        QCOMPARE(on.paper, t.accent);
        QCOMPARE(on.tabStrip, t.accent);
        // Without any theme: built-in light.
        QWidget loose;
        QCOMPARE(NeuColors::of(&loose), NeuColors::of(t, Brightness::light));
    }

    // Colours blend steadily, but tokens such as the border width cannot be mixed in the same way:
    // they stay with the start below the middle and belong to the target from 0.5 on.
    void themeChangeBlendsPaletteAndSwitchesTokensHalfWay()
    {
        const NeuTokens a = NeuTokens::builtIn();
        NeuTokens b = a;
        b.accent = kBlue;
        const NeuColors from = NeuColors::of(a, Brightness::light);
        const NeuColors to = NeuColors::of(b, Brightness::dark);
        QCOMPARE(NeuColors::lerp(from, to, 0.0), from);
        QCOMPARE(NeuColors::lerp(from, to, 1.0), to);
        const NeuColors quarter = NeuColors::lerp(from, to, 0.25);
        QCOMPARE(quarter.tokens, a);
        // Red goes from 255 to 27, so a quarter of the way is 255 - 57 = 198; the check below
        // allows 1 for rounding.
        QVERIFY(quarter.paper != from.paper && quarter.paper != to.paper);
        // Linear: a quarter of the way from paper light (FF,FD,F5) to paper dark (1B,1B,1F).
        QVERIFY(std::abs(quarter.paper.red() - (0xFF + (0x1B - 0xFF) / 4)) <= 1);
        QCOMPARE(NeuColors::lerp(from, to, 0.5).tokens, b);
    }

    void transitionPassesThroughBlendsAndEndsOnTheTarget()
    {
        const NeuColors light = NeuColors::of(NeuTokens::builtIn(), Brightness::light);
        const NeuColors dark = NeuColors::of(NeuTokens::builtIn(), Brightness::dark);
        // Declared before the transition, whose callback holds a reference to it, so that it is
        // destroyed later.
        QList<NeuColors> frames;
        NeuThemeTransition transition(light, [&](const NeuColors &c) { frames.append(c); });
        // The constructor already reports the starting colours once, before any target is set.
        QCOMPARE(frames.size(), 1);
        transition.setTarget(dark);
        // Runs the event loop so that the animation can advance, and fails if it does not end
        // within the time limit.
        QTRY_VERIFY(!transition.running());
        // The last frame must equal the target exactly, with no rounding left over from blending.
        QCOMPARE(frames.last(), dark);
        // Something in between was shown: neither the light nor the dark paper.
        const bool blended = std::any_of(frames.begin(), frames.end(), [&](const NeuColors &c) {
            return c.paper != light.paper && c.paper != dark.paper;
        });
        QVERIFY(blended);
    }

    void decorationDefaultsAndOverrides()
    {
        const NeuColors colors = NeuColors::of(NeuTokens::builtIn(), Brightness::light);
        const NeuDecoration plain = neuDecoration(colors);
        QCOMPARE(plain.fill, colors.paper);
        QCOMPARE(plain.radius, 6.0);
        QCOMPARE(plain.shadowOffset, QPointF(3, 3));
        QCOMPARE(plain.border.width, 2.5);
        QCOMPARE(plain.border.color, colors.ink);
        // The arguments after the colours are radius, fill and shadow offset; a zero offset means
        // no visible shadow.
        const NeuDecoration custom = neuDecoration(colors, 12.0, colors.tokens.accent, 0.0);
        QCOMPARE(custom.fill, colors.tokens.accent);
        QCOMPARE(custom.radius, 12.0);
        QCOMPARE(custom.shadowOffset, QPointF(0, 0));
        QCOMPARE(neuBorder(colors, 4.0).width, 4.0);
    }

    void focusedFieldOutlineIsThicker()
    {
        const QString sheet = neuStyleSheet(NeuColors::of(NeuTokens::builtIn(), Brightness::light));
        // The built-in border width of 2.5 appears in the sheet as 3px, and the focused outline is
        // one pixel more. Both checks look for the text anywhere in the sheet, not under a certain
        // selector.
        QVERIFY(sheet.contains(u"border: 3px solid rgba(0, 0, 0, 255)"_qs));
        QVERIFY(sheet.contains(u"border-width: 4px"_qs));
    }
};

// The test class is declared in a source file, so the moc output has to be included after it.
QTEST_MAIN(TestNeuTheme)
#include "tst_neutheme.moc"
