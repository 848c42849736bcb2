// The type scale: every role reaches the widgets given it, whatever the theme's style sheet says about their kind.
#include "components/elidedlabel.h"
#include "theme/neutheme.h"
#include "theme/neutype.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace mirelune;

Q_DECLARE_METATYPE(mirelune::NeuTextRole)

namespace {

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
        auto *painted = new ElidedLabel(1);
        painted->setText(QStringLiteral("Painted"));
        for (QWidget *w : std::initializer_list<QWidget *>{label, button, field, painted}) {
            setNeuTextRole(w, role);
            layout->addWidget(w);
        }
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&root);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        for (QWidget *w : std::initializer_list<QWidget *>{label, button, field, painted})
            QVERIFY2(hasRole(w, role), w->metaObject()->className());
    }

    void aRoleGivenToAShownWidgetTakesHold()
    {
        QWidget root;
        auto *layout = new QVBoxLayout(&root);
        auto *label = new QLabel(QStringLiteral("Later"));
        layout->addWidget(label);
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&root);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(hasRole(label, NeuTextRole::body));
        setNeuTextRole(label, NeuTextRole::headline);
        QVERIFY(hasRole(label, NeuTextRole::headline));
        QVERIFY(label->sizeHint().height() >= QFontMetrics(neuFont(NeuTextRole::headline)).height());
    }
};

QTEST_MAIN(TestNeuType)
#include "tst_neutype.moc"
