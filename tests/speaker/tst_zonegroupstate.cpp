// The household topology: reading descriptions into groups and speaker information, ignoring repeats, the
// 5-second rule, and polling simulated households whose groups change.
#include "core/clock.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerservices.h"
#include "speaker/zonegroupstate.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"
#include "support/awaittask.h"
#include "support/simhousehold.h"
#include "support/simspeaker.h"

#include "speakertestutil.h"

#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds one member whose Location carries the speaker's IP address. Extra is pasted directly
// behind a closing quote, so it must begin with a blank, as in " IsZoneBridge=\"1\"". Nothing is
// escaped.
QString member(const QString &uid, const QString &ip, const QString &name, const QString &extra = {},
               const QString &children = {})
{
    const QString open = u"<ZoneGroupMember UUID=\""_s + uid + u"\" Location=\"http://"_s + ip +
                         u":1400/xml/device_description.xml\" ZoneName=\""_s + name +
                         u"\" BootSeq=\"7\" "
                         "MicEnabled=\"1\" VoiceConfigState=\"2\""_s +
                         extra;
    if (children.isEmpty())
        return open + u"/>"_s;
    return open + u'>' + children + u"</ZoneGroupMember>"_s;
}

// Belongs inside the children of a member, not directly in a group. The room name is fixed to that
// of the home theatre in household(), and each satellite is marked Invisible.
QString satellite(const QString &uid, const QString &ip, const QString &map)
{
    return u"<Satellite UUID=\""_s + uid + u"\" Location=\"http://"_s + ip +
           u":1400/xml/device_description.xml\" ZoneName=\"Living Room\" HTSatChanMapSet=\""_s + map +
           u"\" Invisible=\"1\"/>"_s;
}

// The coordinator is written as given, whether or not it is among the members. household() relies
// on this for its last group.
QString group(const QString &coordinator, const QString &id, const QString &members)
{
    return u"<ZoneGroup Coordinator=\""_s + coordinator + u"\" ID=\""_s + id + u"\">"_s + members + u"</ZoneGroup>"_s;
}

QString state(const QString &groups)
{
    return u"<ZoneGroupState><ZoneGroups>"_s + groups + u"</ZoneGroups><VanishedDevices/></ZoneGroupState>"_s;
}

// A stereo pair, a home theatre with two satellites, a bridge, and a group whose coordinator is not a member.
const QString kHtMap = u"RINCON_C01400:LF,RF;RINCON_S101400:LR;RINCON_S201400:RR"_s;
// Semicolons separate the speakers, and a colon separates a uid from its channels. A comma belongs
// to the channel text, so RINCON_B01400 gets "RF,RF" as a whole.
const QString kPairMap = u"RINCON_A01400:LF,LF;RINCON_B01400:RF,RF"_s;

QString household(bool reordered = false)
{
    const QString pair = group(
        u"RINCON_A01400"_s, u"RINCON_A01400:12"_s,
        reordered
            ? member(u"RINCON_B01400"_s, u"10.0.0.2"_s, u"Kitchen"_s,
                     u" ChannelMapSet=\""_s + kPairMap + u"\" Invisible=\"1\""_s) +
                  member(u"RINCON_A01400"_s, u"10.0.0.1"_s, u"Kitchen"_s, u" ChannelMapSet=\""_s + kPairMap + u'"')
            : member(u"RINCON_A01400"_s, u"10.0.0.1"_s, u"Kitchen"_s, u" ChannelMapSet=\""_s + kPairMap + u'"') +
                  member(u"RINCON_B01400"_s, u"10.0.0.2"_s, u"Kitchen"_s,
                         u" ChannelMapSet=\""_s + kPairMap + u"\" Invisible=\"1\""_s));
    const QString theatre =
        group(u"RINCON_C01400"_s, u"RINCON_C01400:3"_s,
              member(u"RINCON_C01400"_s, u"10.0.0.3"_s, u"Living Room"_s, u" HTSatChanMapSet=\""_s + kHtMap + u'"',
                     satellite(u"RINCON_S101400"_s, u"10.0.0.4"_s, kHtMap) +
                         satellite(u"RINCON_S201400"_s, u"10.0.0.5"_s, kHtMap)));
    const QString bridge = group(u"RINCON_D01400"_s, u"RINCON_D01400:1"_s,
                                 member(u"RINCON_D01400"_s, u"10.0.0.6"_s, u"BRIDGE"_s, u" IsZoneBridge=\"1\""_s));
    // RINCON_GONE01400 appears in no member. The group is dropped for that reason, but its member
    // Office still counts as a known speaker.
    const QString orphan =
        group(u"RINCON_GONE01400"_s, u"RINCON_GONE01400:9"_s, member(u"RINCON_E01400"_s, u"10.0.0.7"_s, u"Office"_s));
    return reordered ? state(orphan + bridge + theatre + pair) : state(pair + theatre + bridge + orphan);
}

// Keeps the order of the players, so comparing the result also checks the order in which zones are
// listed.
QStringList addresses(const QList<std::shared_ptr<ZonePlayer>> &players)
{
    QStringList out;
    for (const auto &p : players)
        out << p->ipAddress();
    return out;
}

} // namespace

// The tests feed descriptions in two ways: directly through processPayload(), or by awaiting calls
// on players that poll simulated speakers. Both end in the same m_state, because it comes from the
// cache that also hands out the players. Time moves only when a test advances m_clock.
class TestZoneGroupState : public QObject {
    Q_OBJECT
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<ZonePlayerCache> m_cache;
    std::shared_ptr<ZoneGroupState> m_state;

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so request counts, groups
    // and the deadline never carry over. The clock must come first, since the cache is created
    // with it, and the state is taken from that cache.
    void init()
    {
        m_clock = std::make_shared<ManualClock>();
        m_cache = ZonePlayerCache::create(m_clock);
        m_state = m_cache->zoneGroupState();
    }

    void readsGroupsAndSpeakerInformation()
    {
        m_state->processPayload(household(), u"10.0.0.1"_s);
        const QList<ZoneGroup> groups = m_state->groups();
        QCOMPARE(groups.size(), 3); // the group without its coordinator is dropped
        QCOMPARE(addresses(m_state->allZones()),
                 (QStringList{u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3"_s, u"10.0.0.4"_s, u"10.0.0.5"_s, u"10.0.0.6"_s,
                              u"10.0.0.7"_s}));
        QCOMPARE(addresses(m_state->visibleZones()),
                 (QStringList{u"10.0.0.1"_s, u"10.0.0.3"_s, u"10.0.0.6"_s, u"10.0.0.7"_s}));

        // Asking the cache for an address must return the very object that the groups hold. The
        // comparisons of coordinators and members below compare shared pointers, not addresses.
        const auto a = m_cache->zonePlayer(u"10.0.0.1"_s);
        const auto b = m_cache->zonePlayer(u"10.0.0.2"_s);
        const auto c = m_cache->zonePlayer(u"10.0.0.3"_s);
        const auto s1 = m_cache->zonePlayer(u"10.0.0.4"_s);
        const auto s2 = m_cache->zonePlayer(u"10.0.0.5"_s);
        const auto d = m_cache->zonePlayer(u"10.0.0.6"_s);
        const auto e = m_cache->zonePlayer(u"10.0.0.7"_s);

        // Groups by coordinator; the sorted description lists A, C, D (E's group has no coordinator).
        QCOMPARE(groups[0].uid(), u"RINCON_A01400:12"_s);
        QCOMPARE(groups[0].coordinator(), a);
        QCOMPARE(groups[0].members(), (ZoneGroup::Members{a, b}));
        QCOMPARE(groups[1].coordinator(), c);
        // Satellites are nested inside their parent's element, yet they are full members of the
        // group.
        QCOMPARE(groups[1].members(), (ZoneGroup::Members{c, s1, s2}));
        QCOMPARE(groups[2].coordinator(), d);
        QVERIFY(groups[1].contains(*s2));
        QVERIFY(!groups[1].contains(*a));

        QCOMPARE(a->info().playerName, u"Kitchen"_s);
        QCOMPARE(a->info().uid, u"RINCON_A01400"_s);
        QCOMPARE(a->info().isCoordinator, true);
        QCOMPARE(b->info().isCoordinator, false);
        // The channel is found by looking up the speaker's own uid in the map shared by the pair.
        // The same map text therefore gives LF,LF for one speaker and RF,RF for the other.
        QCOMPARE(a->info().channel, u"LF,LF"_s);
        QCOMPARE(b->info().channel, u"RF,RF"_s);
        QCOMPARE(a->info().bootSeqnum, u"7"_s);
        QCOMPARE(a->info().micEnabled, u"1"_s);
        QCOMPARE(a->info().voiceConfigState, u"2"_s);
        QCOMPARE(a->info().channelMap, kPairMap);
        QCOMPARE(a->info().isSatellite, false);
        QCOMPARE(a->info().hasSatellites, false);

        QCOMPARE(c->info().hasSatellites, true);
        // For a home theatre the channel comes from HTSatChanMapSet instead: RINCON_C01400:LF,RF
        // gives the parent "LF,RF", and the entries of the satellites give LR and RR.
        QCOMPARE(c->info().channel, u"LF,RF"_s);
        QCOMPARE(c->info().htSatChanMap, kHtMap);
        QCOMPARE(s1->info().isSatellite, true);
        // The link to the parent has to be locked before use and can come back null, as with any
        // weak pointer. Satellite and parent therefore do not keep each other alive.
        QCOMPARE(s1->info().satelliteParent.lock(), c);
        QCOMPARE(s2->info().satelliteParent.lock(), c);
        QCOMPARE(s1->info().channel, u"LR"_s);
        QCOMPARE(s2->info().channel, u"RR"_s);
        QCOMPARE(s1->info().playerName, u"Living Room"_s);

        QCOMPARE(d->info().isBridge, true);
        QCOMPARE(a->info().isBridge, false);
        // No coordinator was found for this speaker's group, and the speaker is not made one in
        // its place. Its name is still read.
        QCOMPARE(e->info().isCoordinator, false);
        QCOMPARE(e->info().playerName, u"Office"_s);

        QCOMPARE(groups[0].toString(), u"ZoneGroup(uid: 'RINCON_A01400:12', coordinator: <ZonePlayer object at ip "
                                       "10.0.0.1>, members: {<ZonePlayer object at ip 10.0.0.1>, <ZonePlayer object "
                                       "at ip 10.0.0.2>})"_s);
    }

    void repeatsAreIgnored()
    {
        // Held in each scope that expects debug messages. An expected message that never arrives
        // fails the test, so the lines also prove which path was taken.
        const speakertest::SpeakerDebugLines debug;
        QTest::ignoreMessage(QtDebugMsg, "Updating ZGS with poll payload from 10.0.0.1 (1/1 processed)");
        m_state->processPayload(household(), u"10.0.0.1"_s);
        const QString last = *m_state->lastDescription();
        // A marker: if the second description were processed, the name would be set back to
        // "Kitchen".
        m_cache->zonePlayer(u"10.0.0.1"_s)->info().playerName = u"Renamed meanwhile"_s;
        // Groups and members in another order: the same household.
        QTest::ignoreMessage(QtDebugMsg, "Duplicate ZGS received from 10.0.0.3 (poll), ignoring");
        // Sent from another speaker as well, so a repeat is recognised by its content and not by
        // who reported it.
        m_state->processPayload(household(true), u"10.0.0.3"_s);
        QCOMPARE(m_state->processedCount(), 1);
        // Ignored descriptions count as requests but not as processed: two received, one
        // processed.
        QCOMPARE(m_state->totalRequests(), 2);
        QCOMPARE(*m_state->lastDescription(), last);
        QCOMPARE(m_cache->zonePlayer(u"10.0.0.1"_s)->info().playerName, u"Renamed meanwhile"_s);
    }

    // Each row gives a payload and the beginning of the exception message it must cause. The rows
    // that are readable XML fail on a missing or unusable attribute, while those starting with
    // "Unreadable" fail before any group is looked at.
    void unreadableDescriptionsKeepWhatWasKnown_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        const QString ok = member(u"RINCON_X01400"_s, u"10.0.0.9"_s, u"X"_s);
        QTest::newRow("group without Coordinator")
            << state(u"<ZoneGroup ID=\"g\">"_s + ok + u"</ZoneGroup>"_s) << u"Zone group without Coordinator or ID"_s;
        QTest::newRow("group without ID")
            << state(u"<ZoneGroup Coordinator=\"RINCON_X01400\">"_s + ok + u"</ZoneGroup>"_s)
            << u"Zone group without Coordinator or ID"_s;
        QTest::newRow("member without Location")
            << state(group(u"RINCON_X01400"_s, u"g"_s, u"<ZoneGroupMember UUID=\"RINCON_X01400\"/>"_s))
            << u"Zone group member without a Location"_s;
        QTest::newRow("Location naming a host")
            << state(group(u"RINCON_X01400"_s, u"g"_s,
                           u"<ZoneGroupMember UUID=\"RINCON_X01400\" Location=\"http://speaker.local:1400/x\"/>"_s))
            << u"Zone group member Location 'http://speaker.local:1400/x' names no IPv4 address"_s;
        // The text does contain an IPv4 address, but the address is only looked for behind "//".
        QTest::newRow("Location without //")
            << state(group(u"RINCON_X01400"_s, u"g"_s,
                           u"<ZoneGroupMember UUID=\"RINCON_X01400\" Location=\"10.0.0.9:1400\"/>"_s))
            << u"Zone group member Location '10.0.0.9:1400' names no IPv4 address"_s;
        QTest::newRow("not XML") << u"<ZoneGroupState><ZoneGroups>"_s << u"Unreadable zone group state from src"_s;
        // The document type declaration alone is enough for a refusal, so the nested entities are
        // never expanded.
        QTest::newRow("entity expansion")
            << u"<!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><z>&b;</z>"_s
            << u"Unreadable zone group state from src: XML with a document type declaration refused"_s;
        // Well-formed, but far beyond the limit of 64 levels, so the depth is the only reason for
        // the refusal.
        QTest::newRow("10,000 nested elements")
            << u"<x>"_s.repeated(10000) + u"</x>"_s.repeated(10000)
            << u"Unreadable zone group state from src: XML nested deeper than 64 levels refused"_s;
    }
    // Loads a good household first and then the bad payload, to show that a failure part of the
    // way through leaves no half-applied state.
    void unreadableDescriptionsKeepWhatWasKnown()
    {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        m_state->processPayload(household(), u"10.0.0.1"_s);
        const QList<ZoneGroup> before = m_state->groups();
        const auto last = m_state->lastDescription();
        // Only these rows log the warning. Expecting it for the others would fail them, because
        // the message would never come.
        if (message.startsWith(u"Unreadable"_s))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Failed to normalize ZGS XML: "_s));
        try {
            m_state->processPayload(payload, u"src"_s);
            QFAIL("accepted");
        } catch (const ZonePlayerException &e) {
            // Compares just the beginning, since details from the XML parser may follow the fixed
            // text.
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        }
        QCOMPARE(m_state->groups(), before);
        QCOMPARE(m_state->visibleZones().size(), 4);
        // The refused payload is not remembered as the last description either. Later repeats are
        // still measured against the good one.
        QCOMPARE(m_state->lastDescription(), last);
    }

    void descriptionShapes()
    {
        // Without ZoneGroups the root's own children are the groups.
        const QString bare = u"<Z>"_s +
                             group(u"RINCON_X01400"_s, u"g1"_s, member(u"RINCON_X01400"_s, u"10.1.0.1"_s, u"X"_s)) +
                             u"</Z>"_s;
        m_state->processPayload(bare, u"s"_s);
        QCOMPARE(m_state->groups().size(), 1);
        // Elements in a namespace are not the household's.
        const QString foreign = u"<Z xmlns=\"urn:elsewhere\">"_s +
                                group(u"RINCON_X01400"_s, u"g2"_s, member(u"RINCON_X01400"_s, u"10.1.0.1"_s, u"X"_s)) +
                                u"</Z>"_s;
        // The default namespace of the root is inherited by the groups and members, so none of
        // them match. The description is still valid and says there are no groups, which empties
        // the state instead of raising an error.
        m_state->processPayload(foreign, u"s"_s);
        QVERIFY(m_state->groups().isEmpty());
        QVERIFY(m_state->allZones().isEmpty());
        // Differs from the description sent just before, so it is not skipped as a repeat and
        // there is something to clear.
        m_state->processPayload(bare, u"s"_s);
        m_state->clearZoneGroups();
        QVERIFY(m_state->groups().isEmpty() && m_state->allZones().isEmpty() && m_state->visibleZones().isEmpty());
    }

    // The group size has to divide the number of speakers, because the test expects exactly
    // speakers / groupSize groups of equal size.
    void households_data()
    {
        QTest::addColumn<int>("speakers");
        QTest::addColumn<int>("groupSize");
        QTest::newRow("1 speaker") << 1 << 1;
        QTest::newRow("2 speakers grouped") << 2 << 2;
        QTest::newRow("2 speakers apart") << 2 << 1;
        QTest::newRow("32 speakers in groups of 4") << 32 << 4;
        QTest::newRow("32 speakers in one group") << 32 << 32;
    }
    void households()
    {
        QFETCH(int, speakers);
        QFETCH(int, groupSize);
        SimHousehold home(m_clock);
        for (int i = 0; i < speakers; ++i)
            home.addSpeaker(u"Room %1"_s.arg(i + 1));
        // Every groupSize-th speaker becomes a coordinator, and the ones behind it join. With a
        // size of 4 and i = 4, speaker 4 leads and mid(5, 3) gives speakers 5 to 7. With a size of
        // 1 the list of joiners is empty.
        for (int i = 0; i < speakers; i += groupSize)
            home.group(home.speakers()[i], home.speakers().mid(i + 1, groupSize - 1));
        // Any speaker can describe the whole household. The last one is asked here, which in the
        // grouped rows is not a coordinator.
        const auto asked = m_cache->zonePlayer(home.speakers().last()->ipAddress());
        awaitTask(asked->allGroups());

        QCOMPARE(m_state->groups().size(), speakers / groupSize);
        QCOMPARE(m_state->allZones().size(), speakers);
        QCOMPARE(m_state->visibleZones().size(), speakers);
        for (int i = 0; i < speakers; ++i) {
            const SimSpeaker *sim = home.speakers()[i];
            const auto player = m_cache->zonePlayer(sim->ipAddress());
            QCOMPARE(player->info().playerName, sim->roomName());
            QCOMPARE(player->info().uid, sim->uuid());
            // Goes through the poll again, but the clock stands still, so the first answer is
            // still valid and no request is sent.
            const auto g = awaitTask(player->group());
            QVERIFY(g);
            // Rounds down to the first speaker of the group: for i = 6 and a size of 4, 6 - 2 = 4.
            const SimSpeaker *coordinator = home.speakers()[i - i % groupSize];
            QCOMPARE(g->coordinator()->ipAddress(), coordinator->ipAddress());
            QCOMPARE(player->info().isCoordinator, sim == coordinator);
            QCOMPARE(g->members().size(), groupSize);
        }
        // Every answer came from one request: the rest were within 5 seconds.
        int requests = 0;
        for (const SimSpeaker *sim : home.speakers())
            requests += static_cast<int>(sim->callsOf(u"GetZoneGroupState"_s).size());
        QCOMPARE(requests, 1);
    }

    // With the first poll at time t, the deadline is t + 5000 ms. At t + 4999 the old answer still
    // holds, and at exactly t + 5000 it has expired.
    void fiveSecondRule()
    {
        SimHousehold home(m_clock);
        SimSpeaker *living = home.addSpeaker(u"Living Room"_s);
        SimSpeaker *kitchen = home.addSpeaker(u"Kitchen"_s);
        const auto livingPlayer = m_cache->zonePlayer(living->ipAddress());
        const auto kitchenPlayer = m_cache->zonePlayer(kitchen->ipAddress());

        awaitTask(m_state->poll(livingPlayer));
        QCOMPARE(m_state->groups().size(), 2);
        // The deadline is set by the successful answer and belongs to the shared state, so it
        // applies to polls for any speaker, not just the one that answered.
        QCOMPARE(m_state->cacheDeadlineMs(), m_clock->nowMs() + 5000);

        // The household changes; within 5 seconds nobody asks again.
        home.group(living, {kitchen});
        m_clock->advance(4999ms);
        {
            const speakertest::SpeakerDebugLines debug;
            QTest::ignoreMessage(QtDebugMsg, qPrintable(u"Cache still active (GetZoneGroupState) during poll for "_s +
                                                        kitchen->ipAddress()));
            awaitTask(m_state->poll(kitchenPlayer));
        }
        // The sum over both speakers is still one, so the second poll reached neither of them.
        QCOMPARE(living->callsOf(u"GetZoneGroupState"_s).size() + kitchen->callsOf(u"GetZoneGroupState"_s).size(), 1);
        QCOMPARE(m_state->groups().size(), 2);

        // At the deadline the next poll asks the speaker and sees the new groups.
        m_clock->advance(1ms);
        // group() polls by itself before it answers. The request goes to the kitchen, the speaker
        // it was called on, although the living room now coordinates.
        const auto g = awaitTask(kitchenPlayer->group());
        QCOMPARE(kitchen->callsOf(u"GetZoneGroupState"_s).size(), 1);
        QCOMPARE(m_state->groups().size(), 1);
        QVERIFY(g);
        QCOMPARE(g->coordinator(), livingPlayer);
        QCOMPARE(g->members(), (ZoneGroup::Members{livingPlayer, kitchenPlayer}));
        // A poll answered from the cache is counted too: one sent, one cached, one sent. Only the
        // two that were sent brought a description to process.
        QCOMPARE(m_state->totalRequests(), 3);
        QCOMPARE(m_state->processedCount(), 2);
    }

    // Expiry is checked when a poll is started, not when its result is awaited. Both polls start
    // before either answer has moved the deadline, so both send a request. The second answer is
    // then dropped as a repeat, which leaves one processed description.
    void expiredPollsOverlap()
    {
        SimHousehold home(m_clock);
        SimSpeaker *one = home.addSpeaker(u"One"_s);
        const auto player = m_cache->zonePlayer(one->ipAddress());
        auto first = m_state->poll(player);
        auto second = m_state->poll(player);
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(one->callsOf(u"GetZoneGroupState"_s).size(), 2);
        QCOMPARE(m_state->processedCount(), 1);
    }

    void failedPollsLeaveTheDeadline()
    {
        SimHousehold home(m_clock);
        SimSpeaker *one = home.addSpeaker(u"One"_s);
        const auto player = m_cache->zonePlayer(one->ipAddress());
        // Affects only the next call of this action, so the polls further down can get other
        // answers.
        one->failNext(u"GetZoneGroupState"_s, SimFailure::fault(501, u"busy"_s));
        {
            const speakertest::SpeakerDebugLines debug;
            QTest::ignoreMessage(QtDebugMsg, "Exception (Action Failed) raised on 'GetZoneGroupState()'");
            QTest::ignoreMessage(QtWarningMsg, "No event-based fallback exists for a failed GetZoneGroupState");
            QTest::ignoreMessage(QtWarningMsg, "Error sending command GetZoneGroupState: Action Failed");
            // The fault reaches the caller as an exception. It is not hidden behind the old state.
            QVERIFY_THROWS_EXCEPTION(ZonePlayerUPnPException, awaitTask(m_state->poll(player)));
        }
        // The deadline is still -1,200,000 ms, which lies before the present time of the clock.
        // The next poll therefore asks the speaker at once instead of waiting five seconds after a
        // failure.
        QCOMPARE(m_state->cacheDeadlineMs(), -1200 * 1000);

        // An answer without the description changes nothing either.
        one->failNext(
            u"GetZoneGroupState"_s,
            SimFailure::body(200, speakertest::soapAnswer(u"ZoneGroupTopology"_s, u"GetZoneGroupState"_s).toUtf8()));
        // A successful HTTP answer that lacks the ZoneGroupState value does not throw, unlike the
        // fault above.
        awaitTask(m_state->poll(player));
        QCOMPARE(m_state->cacheDeadlineMs(), -1200 * 1000);
        QVERIFY(m_state->groups().isEmpty());

        awaitTask(m_state->poll(player));
        QCOMPARE(m_state->groups().size(), 1);
        // All three polls reached the speaker, so neither kind of failure was taken for a fresh
        // answer.
        QCOMPARE(one->callsOf(u"GetZoneGroupState"_s).size(), 3);
    }

    // One state holds one household at a time. Each processed answer replaces the list of zones,
    // so which household is visible depends on the speaker asked last after the deadline passed.
    void severalHouseholds()
    {
        SimHousehold first(m_clock);
        SimHousehold second(m_clock);
        SimSpeaker *a = first.addSpeaker(u"A"_s);
        first.addSpeaker(u"A2"_s);
        SimSpeaker *b = second.addSpeaker(u"B"_s);
        const auto aPlayer = m_cache->zonePlayer(a->ipAddress());
        const auto bPlayer = m_cache->zonePlayer(b->ipAddress());
        QCOMPARE(awaitTask(aPlayer->visibleZones()).size(), 2);
        QVERIFY(!awaitTask(bPlayer->isVisible())); // still within 5 s of the first household's answer
        m_clock->advance(5s);
        // The deadline has passed, so this request goes to B. Its household knows only B, and the
        // two speakers of the first one leave the list.
        QCOMPARE(awaitTask(bPlayer->visibleZones()), (QList<std::shared_ptr<ZonePlayer>>{bPlayer}));
        // Answered from B's description, which is now within its own five seconds and does not
        // contain A.
        QVERIFY(!awaitTask(aPlayer->isVisible()));
        // What was learnt about the first household's speakers stays.
        QCOMPARE(aPlayer->info().playerName, u"A"_s);
    }

    // The bonds and hidden flags are set before the first question. That question fetches the
    // topology, and since the clock never moves, all later answers come from the same description.
    void visibilityAndNames()
    {
        SimHousehold home(m_clock);
        SimSpeaker *left = home.addSpeaker(u"Den"_s);
        SimSpeaker *right = home.addSpeaker(u"Den"_s);
        SimSpeaker *tv = home.addSpeaker(u"TV Room"_s);
        SimSpeaker *sub = home.addSpeaker(u"Sub"_s);
        SimSpeaker *hidden = home.addSpeaker(u"Hidden"_s);
        home.bond(left, right);
        home.addSatellites(tv, {sub});
        home.setInvisible(hidden, true);
        const auto rightPlayer = m_cache->zonePlayer(right->ipAddress());
        QVERIFY(!awaitTask(rightPlayer->isVisible()));
        QCOMPARE(awaitTask(rightPlayer->playerName()), u"Den"_s);
        QCOMPARE(rightPlayer->info().channel, u"RF,RF"_s);
        const auto subPlayer = m_cache->zonePlayer(sub->ipAddress());
        QVERIFY(!awaitTask(subPlayer->isVisible()));
        // Both sides come from the same cache, so the satellite points at the one player object of
        // the TV room.
        QCOMPARE(subPlayer->info().satelliteParent.lock(), m_cache->zonePlayer(tv->ipAddress()));
        QCOMPARE(subPlayer->info().channel, u"SW"_s);
        // A satellite has no group of its own and is found in that of its parent.
        const auto g = awaitTask(subPlayer->group());
        QVERIFY(g);
        QCOMPARE(g->coordinator()->ipAddress(), tv->ipAddress());
        QVERIFY(!awaitTask(m_cache->zonePlayer(hidden->ipAddress())->isVisible()));
        // Three groups from five speakers: the pair, the TV with its sub, and the hidden speaker,
        // which forms a group although it is not visible.
        QCOMPARE(awaitTask(m_cache->zonePlayer(hidden->ipAddress())->allGroups()).size(), 3);
        // The right half of the pair, the sub and the hidden speaker are missing, even though the
        // question is asked through one of the missing ones.
        QCOMPARE(addresses(awaitTask(rightPlayer->visibleZones())), (QStringList{left->ipAddress(), tv->ipAddress()}));
    }

    void nameOfASpeakerTheTopologyDoesNotName()
    {
        SimHousehold home(m_clock);
        SimSpeaker *one = home.addSpeaker(u"One"_s);
        SimSpeaker *stranger = home.addSpeaker(u"Stranger"_s);
        // Replaces the next answer with a description of this speaker alone, as if it knew nothing
        // of the other one.
        one->failNext(
            u"GetZoneGroupState"_s,
            SimFailure::body(200, speakertest::soapAnswer(u"ZoneGroupTopology"_s, u"GetZoneGroupState"_s,
                                                          {{u"ZoneGroupState"_s, SimHousehold::soloState(*one)}})
                                      .toUtf8()));
        // The stranger's own answer would name it; it is asked through one.
        awaitTask(m_cache->zonePlayer(one->ipAddress())->allGroups());
        try {
            // The answer from the first speaker is still within five seconds, so playerName()
            // relies on it and finds no entry. A missing name is reported as an exception, not as
            // an empty string.
            awaitTask(m_cache->zonePlayer(stranger->ipAddress())->playerName());
            QFAIL("named");
        } catch (const ZonePlayerException &e) {
            QCOMPARE(e.message(), u"The zone group topology does not name the speaker at "_s + stranger->ipAddress());
        }
        // No action of any kind was sent to the stranger, so the name was not looked up by another
        // route.
        QVERIFY(stranger->calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestZoneGroupState)
#include "tst_zonegroupstate.moc"
