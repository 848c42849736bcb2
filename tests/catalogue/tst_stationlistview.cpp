/*
 * Follows station pages from a scripted HTTP reply through RadioApi and the paged providers into a
 * PaginatedListView. One test breaks a later page and one the first, since the error belongs in a
 * row below the list in one case and in place of the list in the other. Replies are queued before
 * the view gets its source, because setting the source and scrolling are what trigger the
 * requests. The checks then find the labels and the retry button by object name.
 */
#include "components/paginatedlistview.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/scriptedhttppeer.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds count stations numbered from first. If broken is given, it replaces the entry at index
// count / 2, so the page keeps its length and good entries surround the bad one.
QByteArray stations(int count, int first, const QByteArray &broken = {})
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        if (i == count / 2 && !broken.isEmpty())
            out += broken;
        else
            out += "{\"stationuuid\":\"s" + QByteArray::number(first + i) + "\",\"name\":\"Station " +
                   QByteArray::number(first + i) + "\",\"bitrate\":128}";
    }
    return out + "]";
}

} // namespace

// The whole path from a reply to the list on screen: a station page of the wrong shape.
class TestStationListView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aBadLaterPageShowsItsDecodingErrorAndCanBeRetried_data()
    {
        // "mentions" holds the JSON key with its quotes, which the error text must contain, so the
        // message has to name the field at fault.
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("number as name") << QByteArray(R"({"stationuuid":"x","name":42})") << u"\"name\""_s;
        QTest::newRow("bitrate as text") << QByteArray(R"({"stationuuid":"x","bitrate":"128"})") << u"\"bitrate\""_s;
        QTest::newRow("list as tags") << QByteArray(R"({"stationuuid":"x","tags":["a"]})") << u"\"tags\""_s;
    }
    void aBadLaterPageShowsItsDecodingErrorAndCanBeRetried()
    {
        QFETCH(QByteArray, broken);
        QFETCH(QString, mentions);
        // Peer, registry and view are declared in this order so that they are destroyed in
        // reverse: the view goes before the registry it uses, and the peer last.
        ScriptedHttpPeer peer;
        const QString base = peer.baseUrl();
        ServiceRegistry registry({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWith(
                radioApiProvider,
                [base](Ref &) { return std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>()); }),
        });
        // Replies are handed out in the order queued. The first is a full page, s0 to s99; the
        // second has a broken entry at index 50; the third answers the retry with s100 to s106.
        peer.enqueue(ScriptedReply::json(200, stations(100, 0)));
        peer.enqueue(ScriptedReply::json(200, stations(100, 100, broken)));
        peer.enqueue(ScriptedReply::json(200, stations(7, 100)));

        PaginatedListView view(registry);
        // The view is far too low for 100 rows, so the end of the list is out of sight and the
        // second page waits for the scroll below.
        view.resize(360, 300);
        view.setEmptyMessage(u"No stations found"_s);
        // Text is supplied for the display role alone; an empty QVariant for other roles leaves
        // the view's defaults in place.
        view.setSource<RadioStation>(stationsByCountryProvider(u"DE"_s), [](const RadioStation &s, int role) {
            return role == Qt::DisplayRole ? QVariant(s.name) : QVariant();
        });
        view.show();
        QTRY_COMPARE(view.itemCount(), 100);
        view.scrollToBottom();
        QTRY_VERIFY(view.findChild<QPushButton *>(u"retryButton"_s));
        // the earlier page stays, and the row says what was wrong
        QCOMPARE(view.itemCount(), 100);
        QCOMPARE(view.itemAt<RadioStation>(99).stationuuid, u"s99"_s);
        const auto *error = view.findChild<QLabel *>(u"loadMoreError"_s);
        QVERIFY(error);
        QVERIFY2(error->text().startsWith(u"Error: "_s) && error->text().contains(mentions), qPrintable(error->text()));
        // The failed page is not asked for again until the button is pressed.
        QCOMPARE(peer.requestCount(), 2);
        QCOMPARE(peer.requests().at(1).queryValue(u"offset"_s), std::optional<QString>(u"100"_s));

        view.findChild<QPushButton *>(u"retryButton"_s)->click();
        // 100 + 7 = 107: nothing from the broken page was kept, not even its 99 good entries.
        QTRY_COMPARE(view.itemCount(), 107);
        // The retry repeats offset 100. Moving on to 200 would leave a gap in the list.
        QCOMPARE(peer.requests().at(2).queryValue(u"offset"_s), std::optional<QString>(u"100"_s));
        QVERIFY(!view.findChild<QPushButton *>(u"retryButton"_s));
        QCOMPARE(view.itemAt<RadioStation>(106).name, u"Station 106"_s);
    }

    void aBadFirstPageShowsTheErrorInPlaceOfTheList()
    {
        ScriptedHttpPeer peer;
        const QString base = peer.baseUrl();
        ServiceRegistry registry({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWith(
                radioApiProvider,
                [base](Ref &) { return std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>()); }),
        });
        // This is valid JSON with status 200, but an object where the list of stations should be.
        peer.enqueue(ScriptedReply::json(200, R"({"stations":[]})"));
        PaginatedListView view(registry);
        view.setEmptyMessage(u"No stations found"_s);
        view.setSource<RadioStation>(stationsByTagProvider(u"jazz"_s),
                                     [](const RadioStation &s, int) { return QVariant(s.name); });
        view.show();
        // With no rows to keep, the error takes over the label that would otherwise show "No
        // stations found".
        QTRY_VERIFY(view.findChild<QLabel *>(u"emptyMessage"_s));
        QVERIFY(view.findChild<QLabel *>(u"emptyMessage"_s)->text().startsWith(u"Error: Invalid JSON"_s));
        QCOMPARE(view.itemCount(), 0);
    }
};

// Widgets need a full QApplication, which this macro provides when the widgets module is in use.
QTEST_MAIN(TestStationListView)
#include "tst_stationlistview.moc"
