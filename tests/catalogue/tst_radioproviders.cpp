/*
 * Runs the radio providers against a scripted HTTP peer and checks both the requests that go out
 * and the states that come back. For each test, init builds a fresh peer and a ServiceRegistry
 * whose overrides keep storage in memory and aim RadioApi at the peer. A test scripts its replies
 * first, then watches a provider through a RegistryWatcher, which sets off the request. It waits
 * with the QTRY macros while the event loop delivers the answer, and finally reads the state from
 * the registry and the recorded requests from the peer.
 */
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/radioproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/radioapi.h"
#include "support/scriptedhttppeer.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a JSON array of count stations with ids numbered upwards from first: stations(3, 5) gives
// s5, s6 and s7. A count of 0 gives "[]".
QByteArray stations(int count, int first = 0)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += "{\"stationuuid\":\"s" + QByteArray::number(first + i) + "\",\"name\":\"S\"}";
    }
    return out + "]";
}

} // namespace

class TestRadioProviders : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ScriptedHttpPeer> m_peer;
    // Declared after the peer, so it is also destroyed before it, in the same order that cleanup
    // follows.
    std::unique_ptr<ServiceRegistry> m_registry;

private Q_SLOTS:
    // Runs before every test and every data row, so neither recorded requests nor provider state
    // carry over.
    void init()
    {
        m_peer = std::make_unique<ScriptedHttpPeer>();
        const QString base = m_peer->baseUrl();
        // The API is created later, when a provider first needs it. The lambda therefore copies
        // base, since a reference to init's local would be dangling by then.
        m_registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWith(
                radioApiProvider,
                [base](Ref &) { return std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>()); }),
        });
    }
    void cleanup()
    {
        // The registry goes first, because the API it holds still points at the peer's address.
        m_registry.reset();
        m_peer.reset();
    }

    void pagedEntriesUseTheirPageSizes_data()
    {
        // "which" selects the provider in the chain of conditions in the test; 0 to 3 are tested
        // for and 4 falls through to the last one.
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QString>("path");
        QTest::newRow("country") << 0 << 100 << u"/api/radio/stations/bycountry/DE"_s;
        QTest::newRow("tag") << 1 << 100 << u"/api/radio/stations/bytag/jazz"_s;
        QTest::newRow("place") << 2 << 100 << u"/api/radio/stations/byplace"_s;
        QTest::newRow("search") << 3 << 50 << u"/api/radio/stations/search"_s;
        QTest::newRow("similar") << 4 << 20 << u"/api/radio/stations/s1/similar"_s;
    }
    void pagedEntriesUseTheirPageSizes()
    {
        QFETCH(int, which);
        QFETCH(int, pageSize);
        QFETCH(QString, path);
        // The peer returns exactly one full page. That is what makes hasMore true below: a full
        // page leaves open whether more follows.
        m_peer->setFallback(ScriptedReply::json(200, stations(pageSize)));
        const StateProvider<StationPages> &entry = which == 0   ? stationsByCountryProvider(u"DE"_s)
                                                   : which == 1 ? stationsByTagProvider(u"jazz"_s)
                                                   : which == 2 ? stationsByPlaceProvider(PlaceRef{u"DE"_s, {}, {}})
                                                   : which == 3 ? searchResultsProvider(u"rock"_s)
                                                                : similarStationsProvider(u"s1"_s);
        // These entries are disposed of once nobody watches them, so the watcher has to stay alive
        // until the reads below are done.
        RegistryWatcher screen(*m_registry, nullptr);
        bool loaded = false;
        screen.watch(entry, [&loaded](const PagedState<RadioStation> &s) { loaded = !s.isLoading; });
        QTRY_VERIFY(loaded);
        QCOMPARE(m_registry->read(entry).items.size(), pageSize);
        QVERIFY(m_registry->read(entry).hasMore);
        // The first request is the one of interest; it must start at offset 0 with the entry's own
        // page size.
        const RecordedRequest &r = m_peer->requests().at(0);
        QCOMPARE(r.path, path);
        QCOMPARE(r.queryValue(u"limit"_s), std::optional<QString>(QString::number(pageSize)));
        QCOMPARE(r.queryValue(u"offset"_s), std::optional<QString>(u"0"_s));
    }

    void searchSendsTheTokenReadWhenBuilt()
    {
        m_peer->setFallback(ScriptedReply::json(200, stations(1)));
        // The token has to be stored before the watch below, because the search reads it when it
        // is built. Its expiry lies an hour ahead, so it is still current when the request goes
        // out.
        m_registry->owner(storeProvider)->setOidcTokens(u"tok-1"_s, QDateTime::currentDateTimeUtc().addSecs(3600));
        RegistryWatcher screen(*m_registry, nullptr);
        screen.watch(searchResultsProvider(u"x"_s), [](const PagedState<RadioStation> &) {});
        // Only the request matters here, so the test does not wait for the reply to be decoded.
        QVERIFY(m_peer->waitForRequests(1));
        QCOMPARE(m_peer->requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer tok-1"));
        QCOMPARE(m_peer->requests().at(0).queryValue(u"q"_s), std::optional<QString>(u"x"_s));
    }

    void familiesAreKeyedByValueAndDisposedWhenUnwatched()
    {
        m_peer->setFallback(ScriptedReply::json(200, stations(3)));
        const PlaceRef place{u"DE"_s, u"DE-BY"_s, std::nullopt};
        const auto &entry = stationsByPlaceProvider(place);
        // Compares addresses, not contents. Two equal places built in different ways must lead to
        // the same descriptor, or two screens showing one place would each load their own pages.
        QCOMPARE(&entry, &stationsByPlaceProvider(PlaceRef{u"DE"_s, {}, {}}.child(u"DE-BY"_s)));
        {
            // The inner scope ends the watcher's life, which leaves the entry unwatched and due
            // for disposal.
            RegistryWatcher screen(*m_registry, nullptr);
            screen.watch(entry, [](const PagedState<RadioStation> &) {});
            QTRY_VERIFY(!m_registry->read(entry).isLoading);
        }
        // Once disposed the family lets go of the descriptor too: ask for it afresh.
        QTRY_VERIFY(!m_registry->exists(stationsByPlaceProvider(place)));
        // The raw query fixes the order as well: the place comes first, then limit and offset.
        QCOMPARE(m_peer->requests().at(0).rawQuery, QByteArray("cc=DE&region=DE-BY&limit=100&offset=0"));
    }

    void placesAsksForTheRegionOnlyForARegion_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("path");
        QTest::newRow("country") << QString() << u"/api/radio/places/DE"_s;
        QTest::newRow("region") << u"DE-BY"_s << u"/api/radio/places/DE/DE-BY"_s;
    }
    void placesAsksForTheRegionOnlyForARegion()
    {
        QFETCH(QString, region);
        QFETCH(QString, path);
        m_peer->setFallback(ScriptedReply::json(200, R"({"name":"Place","other":2})"));
        // An empty cell stands for no region. It has to become an unset optional, because a set
        // but empty region is a different place.
        const PlaceRef place{u"DE"_s, region.isEmpty() ? std::nullopt : std::optional(region), std::nullopt};
        RegistryWatcher screen(*m_registry, nullptr);
        screen.watch(placesProvider(place), [](const AsyncState<PlaceNode> &) {});
        QTRY_VERIFY(m_registry->read(placesProvider(place)).hasValue());
        // The number from the scripted body shows that the reply was decoded, not merely received.
        QCOMPARE(m_registry->read(placesProvider(place)).requireValue().other, 2);
        QCOMPARE(m_peer->requests().at(0).path, path);
    }

    void asyncListsShowErrors()
    {
        // One list fails and the other succeeds in the same registry, so an error must stay with
        // its own provider.
        m_peer->route("GET", u"/api/radio/countries"_s, ScriptedReply::json(500, "{}"));
        m_peer->route("GET", u"/api/radio/tags"_s, ScriptedReply::json(200, R"([{"name":"a","stationcount":"4"}])"));
        RegistryWatcher screen(*m_registry, nullptr);
        screen.watch(countriesProvider, [](const AsyncState<QList<RadioCountry>> &) {});
        screen.watch(tagsProvider, [](const AsyncState<QList<RadioTag>> &) {});
        QTRY_VERIFY(m_registry->read(countriesProvider).hasError());
        // A 500 reply becomes the error state, with the status code as its message.
        QCOMPARE(m_registry->read(countriesProvider).errorMessage(), u"HTTP 500"_s);
        QTRY_VERIFY(m_registry->read(tagsProvider).hasValue());
        QCOMPARE(m_registry->read(tagsProvider).requireValue().at(0).stationcount, 4);
    }

    void searchQueryStartsEmpty()
    {
        QCOMPARE(m_registry->read(searchQueryProvider), QString());
        // Setting the value needs no watcher, and the next read sees it at once.
        m_registry->set(searchQueryProvider, u"jazz"_s);
        QCOMPARE(m_registry->read(searchQueryProvider), u"jazz"_s);
    }
};

// The providers need an event loop for their network traffic but no GUI.
QTEST_GUILESS_MAIN(TestRadioProviders)
#include "tst_radioproviders.moc"
