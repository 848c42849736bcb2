// What every hand-painted row shares: clicks on the button and on the row, Enter and Space, rows sized to titles
// that wrap, and the mark after a title, through a small row of the test's own.
#include "components/listrowdelegate.h"
#include "theme/neucolors.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

using namespace mirelune;

namespace {

// SampleRow hands this role to the base class and reads its own record from it, so both agree on
// where a record lives. An item with nothing under the role is the other kind of row that the key
// test steps onto.
constexpr int kRecordRole = Qt::UserRole + 1;

QString outputPath(const QString &name)
{
    // The macro has to expand to a string literal, because it is joined to the rest of the path at
    // compile time.
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/components"));
    // Making "." creates the folder itself with its missing parents, and succeeds when it is
    // already there.
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// A row whose record is a text: "title|subtitle|mark|button|progress", and which notes what it was asked to do.
class SampleRow final : public ListRowDelegate {
public:
    SampleRow(QAbstractItemView *view, const Metrics &metrics) : ListRowDelegate(view, metrics, kRecordRole) {}

    // Both lists hold whole records in the order the overrides were called, so a test can check
    // which row acted and how often.
    QStringList activated;
    QStringList triggered;

    // Static, so that a test can work out a row's content without a delegate, as the mark test
    // does. "Kitchen|Berlin||play_arrow|" gives a title, a subtitle, no mark, the button
    // play_arrow and no progress.
    static Content contentFor(const QString &record)
    {
        // value() answers an empty string past the end, so a record may stop early:
        // "Show|Author||" splits into four parts and simply has no progress.
        const QStringList parts = record.split(u'|');
        Content content;
        content.title = parts.value(0);
        content.subtitle = parts.value(1);
        if (!parts.value(2).isEmpty()) {
            content.titleMark = parts.value(2);
            content.titleMarkToolTip = QStringLiteral("Mark");
        }
        content.buttonIcon = parts.value(3);
        // Progress is set only from a text that is there, so a record with "0" differs from one
        // that leaves the field empty and keeps Content's default.
        if (!parts.value(4).isEmpty())
            content.progress = parts.value(4).toDouble();
        return content;
    }

protected:
    Content contentOf(const QModelIndex &index) const override
    {
        return contentFor(index.data(kRecordRole).toString());
    }
    void paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &, const NeuColors &colors,
                      qreal) const override
    {
        painter.fillRect(rect, colors.ink);
    }
    void activate(const QModelIndex &index) override { activated << index.data(kRecordRole).toString(); }
    // Answers false and notes nothing when the record names no button icon. That is what lets a
    // click or Space on such a row leave the triggered list empty.
    bool trigger(const QModelIndex &index) override
    {
        const QString record = index.data(kRecordRole).toString();
        if (contentFor(record).buttonIcon.isEmpty())
            return false;
        triggered << record;
        return true;
    }
};

// kFixed serves the tests that aim at points inside a row, kSized the one that compares row
// heights.
constexpr ListRowDelegate::Metrics kFixed{64, 40, 14, 1, true};
constexpr ListRowDelegate::Metrics kSized{0, 24, 16, 2, true};

// The view is declared after the model and so is destroyed before it, which keeps the model alive
// for as long as the view reads it.
struct RowList {
    QStandardItemModel model;
    QListView view;
    SampleRow *rows;

    RowList(const QStringList &records, const ListRowDelegate::Metrics &metrics, int width = 420)
    {
        view.setModel(&model);
        rows = new SampleRow(&view, metrics);
        view.setItemDelegate(rows);
        for (const QString &record : records) {
            auto *item = new QStandardItem(record.section(u'|', 0, 0));
            // A record of "-" stands for a row of another kind, which carries no record.
            if (record != QStringLiteral("-"))
                item->setData(record, kRecordRole);
            model.appendRow(item);
        }
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&view);
        view.resize(width, 400);
        view.show();
        QApplication::setActiveWindow(&view);
        // A QVERIFY here would merely return from the constructor and let the test run on. Without
        // an active window the key tests mean nothing, so the whole run is aborted instead.
        if (!QTest::qWaitForWindowActive(&view))
            qFatal("the list did not become active");
    }
    // In viewport coordinates, the same ones the mouse events and the grabbed viewport use. Ask
    // for it after the view has been shown and laid out.
    QRect row(int i) const { return view.visualRect(model.index(i, 0)); }
};

// Counts pixels whose red, green and blue each differ from the accent by less than 20: a red of
// 200 accepts 181 to 219. The area is in image pixels and must lie inside the image. Its bottom
// and right edges are included, as QRect counts them.
int accentPixels(const QImage &image, const QRect &area, const QColor &accent)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - accent.red()) < 20 && std::abs(c.green() - accent.green()) < 20 &&
                std::abs(c.blue() - accent.blue()) < 20)
                ++count;
        }
    return count;
}

} // namespace

class TestListRowDelegate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPressActsOnlyWhereItEnds_data()
    {
        QTest::addColumn<bool>("pressOnButton");
        QTest::addColumn<bool>("releaseOnButton");
        QTest::addColumn<QString>("done");
        QTest::newRow("button") << true << true << QStringLiteral("triggered");
        QTest::newRow("row") << false << false << QStringLiteral("activated");
        // An empty word matches neither comparison in the test, so both lists must stay empty.
        QTest::newRow("slid off the button") << true << false << QString();
        QTest::newRow("slid onto the button") << false << true << QString();
    }
    void aPressActsOnlyWhereItEnds()
    {
        QFETCH(bool, pressOnButton);
        QFETCH(bool, releaseOnButton);
        QFETCH(QString, done);
        RowList list({QStringLiteral("Kitchen|Berlin||play_arrow|")}, kFixed);
        const QRect r = list.row(0);
        const QPoint button = ListRowDelegate::buttonRect(r).center();
        // Has to lie outside the button, or the press and release pairs would no longer differ.
        const QPoint body(r.left() + 120, r.center().y());
        // Press and release are sent apart because mouseClick would put both at the same point.
        QTest::mousePress(list.view.viewport(), Qt::LeftButton, {}, pressOnButton ? button : body);
        QTest::mouseRelease(list.view.viewport(), Qt::LeftButton, {}, releaseOnButton ? button : body);
        QCOMPARE(list.rows->triggered.size(), done == QStringLiteral("triggered") ? 1 : 0);
        QCOMPARE(list.rows->activated.size(), done == QStringLiteral("activated") ? 1 : 0);
    }

    void aRowWithoutAButtonIsActivatedWhereTheButtonWouldBe()
    {
        RowList list({QStringLiteral("Show|Author||")}, kFixed);
        // buttonRect needs nothing but the row's rectangle, so it gives the place even for a row
        // that has no button.
        QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, ListRowDelegate::buttonRect(list.row(0)).center());
        QCOMPARE(list.rows->activated.size(), 1);
        QVERIFY(list.rows->triggered.isEmpty());
    }

    void enterAndSpaceAnswerOnlyForTheirOwnRows()
    {
        // The middle row is of another kind (a heading of a mixed list): Enter on it is not this delegate's.
        RowList list({QStringLiteral("One|||play_arrow|"), QStringLiteral("-"), QStringLiteral("Three|||")}, kFixed);
        list.view.setFocus();
        list.view.setCurrentIndex(list.model.index(0, 0));
        QTest::keyClick(&list.view, Qt::Key_Return);
        QTest::keyClick(&list.view, Qt::Key_Space);
        list.view.setCurrentIndex(list.model.index(1, 0));
        QTest::keyClick(&list.view, Qt::Key_Return);
        list.view.setCurrentIndex(list.model.index(2, 0));
        QTest::keyClick(&list.view, Qt::Key_Enter);
        QTest::keyClick(&list.view, Qt::Key_Space);
        // Space on the third row adds nothing to either list: unlike a click, it does not fall
        // back to activating a row without a button. Return and the keypad's Enter are separate
        // keys in Qt, so both are tried.
        QCOMPARE(list.rows->activated, (QStringList{QStringLiteral("One|||play_arrow|"), QStringLiteral("Three|||")}));
        QCOMPARE(list.rows->triggered, QStringList{QStringLiteral("One|||play_arrow|")});
    }

    void rowsSizedToTheirTextGrowWithIt_data()
    {
        QTest::addColumn<QString>("smaller");
        QTest::addColumn<QString>("larger");
        const QString longTitle = QStringLiteral("A title long enough that it has to wrap onto a second line here");
        QTest::newRow("a second title line") << QStringLiteral("Short|||") << longTitle + QStringLiteral("|||");
        QTest::newRow("a subtitle") << QStringLiteral("Short|||") << QStringLiteral("Short|2026-06-01||");
        QTest::newRow("a progress bar") << QStringLiteral("Short|2026-06-01||")
                                        << QStringLiteral("Short|2026-06-01|||0.5");
        // Two lines at the most, however long the title.
        QTest::newRow("no third line") << longTitle + longTitle + longTitle + QStringLiteral("|||")
                                       << longTitle + QStringLiteral("|x||");
    }
    void rowsSizedToTheirTextGrowWithIt()
    {
        QFETCH(QString, smaller);
        QFETCH(QString, larger);
        // The view is 360 px wide so that the long title has to wrap.
        RowList list({smaller, larger}, kSized, 360);
        const int a = list.row(0).height();
        const int b = list.row(1).height();
        QVERIFY2(a < b, qPrintable(QStringLiteral("%1 !< %2").arg(a).arg(b)));
        // Even the lower row must leave the leading square 16 px of room in height.
        QVERIFY(a >= kSized.leadingSize + 16);
    }

    void theMarkFollowsTheTitleAndNeverTheButton_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("short title") << QStringLiteral("Kitchen||person|play_arrow|");
        QTest::newRow("with a subtitle") << QStringLiteral("Kitchen|Berlin, Germany|person|play_arrow|");
        // At 420 px this title has to be cut, which is where a mark placed after the full text
        // would run into the button.
        QTest::newRow("cut title") << QStringLiteral("A station whose name is far too long for the room that a row "
                                                     "has, in any window|Berlin|person|play_arrow|");
    }
    void theMarkFollowsTheTitleAndNeverTheButton()
    {
        QFETCH(QString, record);
        RowList list({record}, kFixed);
        const QRect r = list.row(0);
        const ListRowDelegate::Content content = SampleRow::contentFor(record);
        const QRect mark = ListRowDelegate::titleMarkRect(kFixed, r, content);
        QVERIFY(mark.right() < ListRowDelegate::buttonRect(r).left());
        QVERIFY(r.contains(mark));
        const QImage shot = list.view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Saved before the pixel check, so the picture exists when that check fails. The tag
        // "short title" becomes row-mark-short-title.png.
        shot.save(outputPath(
            QStringLiteral("row-mark-%1.png").arg(QLatin1String(QTest::currentDataTag())).replace(u' ', u'-')));
        QVERIFY2(accentPixels(shot, mark, NeuColors::of(&list.view).tokens.accent) > 20, "the mark is painted there");
        // Alone, the title line (and the mark with it) is in the middle of the row; with a subtitle, above it.
        if (content.subtitle.isEmpty())
            QVERIFY(std::abs(mark.center().y() - r.center().y()) <= 2);
        else
            QVERIFY(mark.center().y() < r.center().y() - 4);
    }
};

QTEST_MAIN(TestListRowDelegate)
#include "tst_listrowdelegate.moc"
