/*
 * Runs the catalogue against a real server process, from HTTP client through API and providers to
 * the paged state a screen would read. The server starts once, and one registry and one API object
 * then serve the whole run, with storage kept in memory. Paged and tree tests watch a provider
 * entry, wait for loading to end and check the state, while other checks await API calls directly.
 * Expected numbers come from the catalogue's own counts, so the tests compare one answer of the
 * server with another.
 */
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/awaittask.h"
#include "support/serverlauncher.h"

#include <QSet>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

class TestCatalogueEndToEnd : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;
    std::unique_ptr<ServiceRegistry> m_registry;
    std::shared_ptr<RadioApi> m_api;
    RadioCountry m_country; // one with a few pages of stations

    // Pulls every page of a paged entry, as a user scrolling to the end would.
    QList<RadioStation> pullAll(const StateProvider<StationPages> &entry, RegistryWatcher &screen)
    {
        // The watch belongs to the caller's watcher, so it does not end when this function
        // returns.
        screen.watch(entry, [](const PagedState<RadioStation> &) {});
        // Bounds the loop should hasMore never turn false. After 100 rounds the items gathered so
        // far are returned, and the callers' comparison with the expected count decides.
        for (int guard = 0; guard < 100; ++guard) {
            // The QTRY macro contains a bare return on failure, which would not compile in a
            // function returning a list. The lambda gives it a void function to return from.
            [&]() { QTRY_VERIFY_WITH_TIMEOUT(!m_registry->owner(entry)->busy(), 20000); }();
            const auto &s = m_registry->read(entry);
            // A failed page also ends the loop, so the result may be partial. Callers must check
            // hasError() or compare the size with a known total.
            if (s.hasError() || !s.hasMore)
                break;
            m_registry->owner(entry)->loadMore();
        }
        return m_registry->read(entry).items;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        const QString base = m_server.baseUrl().toString(QUrl::StripTrailingSlash);
        // Only the stores and the API are overridden. The providers under test run their real
        // code, with requests going to the address the server reported, which is why the server
        // must be started first.
        m_registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWith(
                radioApiProvider,
                [base](Ref &) { return std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>()); }),
        });
        m_api = m_registry->read(radioApiProvider);
        const QList<RadioCountry> countries = awaitTask(m_api->countries());
        QVERIFY(countries.size() > 10);
        for (const RadioCountry &c : countries) {
            // Both bounds are exclusive, so 251 to 699 stations qualify: enough to need several
            // pages, few enough to pull completely. The first match is taken.
            if (c.countrycode.size() == 2 && c.stationcount > 250 && c.stationcount < 700) {
                m_country = c;
                break;
            }
        }
        QVERIFY2(!m_country.countrycode.isEmpty(), "no country with a few pages of stations");
    }

    void cleanupTestCase()
    {
        // Tears down in reverse order of creation: the API and the registry are released while the
        // server still runs, and it stops last.
        m_api.reset();
        m_registry.reset();
        m_server.stop();
    }

    void pagingACountryReachesItsEnd()
    {
        RegistryWatcher screen(*m_registry, nullptr);
        const QList<RadioStation> stations = pullAll(stationsByCountryProvider(m_country.countrycode), screen);
        QVERIFY(!m_registry->read(stationsByCountryProvider(m_country.countrycode)).hasError());
        QCOMPARE(stations.size(), m_country.stationcount);
        // The set drops repeated ids. If 300 stations came back with one listed twice, it would
        // hold 299 and the comparison below would fail.
        QSet<QString> ids;
        for (const RadioStation &s : stations) {
            QCOMPARE(s.countrycode, m_country.countrycode);
            QVERIFY(!s.playUrl().isEmpty());
            ids.insert(s.stationuuid);
        }
        QCOMPARE(ids.size(), stations.size()); // pages neither overlap nor leave gaps
    }

    void searchFindsByNameOrTag()
    {
        RegistryWatcher screen(*m_registry, nullptr);
        const auto &entry = searchResultsProvider(u"jazz"_s);
        screen.watch(entry, [](const PagedState<RadioStation> &) {});
        // Waits for loading to end, whether in success or failure, so the error check has to come
        // before the checks on the items.
        QTRY_VERIFY_WITH_TIMEOUT(!m_registry->read(entry).isLoading, 20000);
        const auto &state = m_registry->read(entry);
        QVERIFY(!state.hasError());
        QVERIFY(!state.items.isEmpty());
        QVERIFY(state.items.size() <= 50);
        for (const RadioStation &s : state.items)
            QVERIFY2(s.name.contains(u"jazz"_s, Qt::CaseInsensitive) || s.tags.contains(u"jazz"_s, Qt::CaseInsensitive),
                     qPrintable(s.name + u" / "_s + s.tags));
    }

    void placesTreeAddsUpAndItsLeavesListStations()
    {
        // a country divided into regions
        std::optional<PlaceRef> found;
        for (const RadioCountry &c : awaitTask(m_api->countries())) {
            // Limits the search to countries of 100 to 3000 stations, both included, before
            // spending a request on their places. At least two children are needed to count as
            // divided.
            if (c.countrycode.size() != 2 || c.stationcount < 100 || c.stationcount > 3000)
                continue;
            if (awaitTask(m_api->places(c.countrycode, std::nullopt)).children.size() >= 2) {
                found = PlaceRef{c.countrycode, std::nullopt, std::nullopt};
                break;
            }
        }
        QVERIFY2(found, "no country with regions in the sample catalogue");
        const PlaceRef country = *found;
        RegistryWatcher screen(*m_registry, nullptr);
        screen.watch(placesProvider(country), [](const AsyncState<PlaceNode> &) {});
        QTRY_VERIFY_WITH_TIMEOUT(!m_registry->read(placesProvider(country)).isLoading(), 20000);
        // A local copy, because biggest will point into its children and must stay valid while
        // other entries are read and loaded below.
        const PlaceNode node = m_registry->read(placesProvider(country)).valueOrNone().value_or(PlaceNode{});
        // Stations without a region are counted in other, so it starts the sum. Regions of 120 and
        // 60 with 20 others must give a country total of 200.
        int sum = node.other;
        const PlaceChild *biggest = nullptr;
        for (const PlaceChild &child : node.children) {
            QVERIFY(child.isRegion());
            sum += child.stationcount;
            // A tie keeps the earlier child. Without children the pointer stays null, which the
            // check after the loop catches before it is dereferenced.
            if (!biggest || child.stationcount > biggest->stationcount)
                biggest = &child;
        }
        QCOMPARE(sum, node.stationcount);
        QVERIFY(biggest);

        // a region: its cities, then one city's stations
        const PlaceRef region = country.child(*biggest->code);
        QVERIFY(region.isRegion());
        const PlaceNode regionNode = awaitTask(m_api->places(region.cc, region.region));
        int citySum = regionNode.other;
        for (const PlaceChild &child : regionNode.children) {
            QVERIFY(!child.isRegion());
            citySum += child.stationcount;
        }
        // The region's size as told by the country's answer must match what its own answer adds up
        // to, cities plus other.
        QCOMPARE(citySum, biggest->stationcount);
        QVERIFY(!regionNode.children.isEmpty());
        const PlaceChild city = regionNode.children.first();
        const QList<RadioStation> inCity =
            pullAll(stationsByPlaceProvider(region.child(std::nullopt, city.city)), screen);
        QCOMPARE(inCity.size(), city.stationcount);
        for (const RadioStation &s : inCity) {
            QCOMPARE(s.iso31662, *region.region);
            // Letter case is ignored here because stations of one city may spell it differently,
            // while the region code above must match exactly.
            QCOMPARE(s.city.toLower(), city.city->toLower());
            // shown inside its region and country, the place line is just the city
            QCOMPARE(s.placeLabelOmitting({s.region, s.country}), s.city.trimmed());
        }
        // the no-region bucket holds exactly the "other" stations
        const QList<RadioStation> noRegion = pullAll(stationsByPlaceProvider(country.child(u"-"_s)), screen);
        QCOMPARE(noRegion.size(), node.other);
        for (const RadioStation &s : noRegion)
            QVERIFY(s.iso31662.isEmpty());
    }

    void similarStationsOfAKnownStation()
    {
        // Supplies an id that the catalogue is sure to know, so the test needs no fixed station
        // id.
        const QList<RadioStation> top = awaitTask(m_api->topVoted());
        QCOMPARE(top.size(), 50);
        RegistryWatcher screen(*m_registry, nullptr);
        const auto &entry = similarStationsProvider(top.first().stationuuid);
        screen.watch(entry, [](const PagedState<RadioStation> &) {});
        QTRY_VERIFY_WITH_TIMEOUT(!m_registry->read(entry).isLoading, 20000);
        const auto &state = m_registry->read(entry);
        QVERIFY2(!state.hasError(), qPrintable(state.errorMessage()));
        QVERIFY(!state.items.isEmpty());
        QVERIFY(state.items.size() <= 20);
        // and an unknown station is the backend's 404
        const auto &unknown = similarStationsProvider(u"no-such-station"_s);
        screen.watch(unknown, [](const PagedState<RadioStation> &) {});
        QTRY_VERIFY_WITH_TIMEOUT(!m_registry->read(unknown).isLoading, 20000);
        // The failed request ends up as an error in the entry's state and is not thrown at the
        // reader, so the test waits for it like for a result.
        QCOMPARE(m_registry->read(unknown).errorMessage(), u"HTTP 404"_s);
    }

    void singleStationAndClick()
    {
        const QList<RadioStation> top = awaitTask(m_api->topVoted());
        // Fetches by id a station already seen in the list, so both routes must agree on the same
        // record.
        const RadioStation one = awaitTask(m_api->station(top.at(3).stationuuid));
        QCOMPARE(one.stationuuid, top.at(3).stationuuid);
        QCOMPARE(one.name, top.at(3).name);
        awaitTask(m_api->registerClick(one.stationuuid));
    }
};

// No widgets are used, so a core application without a GUI is enough to run the event loop the
// waits depend on.
QTEST_GUILESS_MAIN(TestCatalogueEndToEnd)
#include "tst_catalogue_e2e.moc"
