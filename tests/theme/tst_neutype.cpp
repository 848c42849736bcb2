// The type scale: every role reaches the widgets given it, whatever the theme's style sheet says about their kind,
// and the screen kit's gallery in light and dark.
#include "components/elidedlabel.h"
#include "components/fixedrowsview.h"
#include "components/neukitgallery.h"
#include "components/podcastrow.h"
#include "theme/neutheme.h"
#include "theme/neutype.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace mirelune;

// Both enums are used as test data columns, which store their values in a QVariant.
Q_DECLARE_METATYPE(mirelune::NeuTextRole)
Q_DECLARE_METATYPE(mirelune::Brightness)

namespace {

QString outputPath(const QString &name)
{
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/theme"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// Looks at the font the widget ends up with, after style sheet and inheritance, and not at the
// role that was stored. Size, weight and family must all match, since two roles may share one of
// them.
bool hasRole(const QWidget *widget, NeuTextRole role)
{
    const NeuTextStyle style = neuTextStyle(role);
    return widget->font().pixelSize() == style.pixelSize && widget->font().weight() == style.weight &&
           widget->font().family() == QStringLiteral("Inter");
}

} // namespace

class TestNeuType : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyKindOfWidgetShowsItsRole_data()
    {
        QTest::addColumn<NeuTextRole>("role");
        // Rows come from the list of roles, so a new role is tested without a change here.
        for (NeuTextRole role : neuTextRoles())
            QTest::newRow(qPrintable(neuTextRoleName(role))) << role;
    }
    void everyKindOfWidgetShowsItsRole()
    {
        // The sheet gives labels, buttons and fields fonts of their own; a role must win over those.
        QFETCH(NeuTextRole, role);
        QWidget root;
        auto *layout = new QVBoxLayout(&root);
        auto *label = new QLabel(QStringLiteral("Label"));
        auto *button = new QPushButton(QStringLiteral("Button"));
        auto *field = new QLineEdit(QStringLiteral("Field"));
        // Stands for widgets that paint their own text, beside three standard Qt kinds.
        auto *painted = new ElidedLabel(1);
        painted->setText(QStringLiteral("Painted"));
        for (QWidget *w : std::initializer_list<QWidget *>{label, button, field, painted}) {
            // The role is set before the theme arrives, so applying the sheet afterwards must not
            // undo it.
            setNeuTextRole(w, role);
            // The layout belongs to root, so the widgets become its children and are deleted with
            // it.
            layout->addWidget(w);
        }
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&root);
        root.show();
        // Widgets are polished with the style sheet when shown; before that, the fonts need not be
        // final.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        for (QWidget *w : std::initializer_list<QWidget *>{label, button, field, painted})
            QVERIFY2(hasRole(w, role), w->metaObject()->className());
    }

    // The opposite order to the test above: the theme is applied and the window visible before the
    // role is set.
    void aRoleGivenToAShownWidgetTakesHold()
    {
        QWidget root;
        auto *layout = new QVBoxLayout(&root);
        auto *label = new QLabel(QStringLiteral("Later"));
        layout->addWidget(label);
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&root);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // A label without a role of its own shows the body style.
        QVERIFY(hasRole(label, NeuTextRole::body));
        setNeuTextRole(label, NeuTextRole::headline);
        // No events are processed in between, so the new font has to be in place when
        // setNeuTextRole() returns.
        QVERIFY(hasRole(label, NeuTextRole::headline));
        // The size hint must follow the font too, or a layout would keep the height of the smaller
        // body text and clip the headline.
        QVERIFY(label->sizeHint().height() >= QFontMetrics(neuFont(NeuTextRole::headline)).height());
    }

    void theKitGalleryShowsEveryPieceWhole_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    void theKitGalleryShowsEveryPieceWhole()
    {
        QFETCH(Brightness, brightness);
        NeuKitGallery gallery;
        gallery.applyTheme(buildNeuTheme(NeuTokens::builtIn(), brightness));
        // Takes the full height the gallery asks for, so a clipped piece points to its own sizing
        // and not to a window that is too small.
        gallery.resize(480, gallery.sizeHint().height());
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QVERIFY(gallery.grab().save(
            outputPath(QStringLiteral("kit-%1.png")
                           .arg(brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")))));
        // Nothing clipped: every specimen has the height its type needs, and the rows their own.
        for (NeuTextRole role : neuTextRoles()) {
            // Each specimen is found by "type-" and the role's name, so a role missing from the
            // gallery fails here.
            auto *sample = gallery.findChild<QLabel *>(QStringLiteral("type-") + neuTextRoleName(role));
            QVERIFY(sample);
            QVERIFY(hasRole(sample, role));
            QVERIFY2(sample->height() >= QFontMetrics(neuFont(role)).height(), qPrintable(neuTextRoleName(role)));
        }
        auto *podcasts = gallery.findChild<FixedRowsView *>(QStringLiteral("podcastRows"));
        QVERIFY(podcasts);
        // The viewport leaves out the frame, so exactly three rows have to fit in it.
        QCOMPARE(podcasts->viewport()->height(), 3 * PodcastRow::kRowHeight);
    }
};

QTEST_MAIN(TestNeuType)
#include "tst_neutype.moc"
