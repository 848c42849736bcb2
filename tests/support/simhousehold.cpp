/*
 * Holds the topology of simulated speakers as a flat list of Member records and writes it out as
 * zone group XML on request. A group is not stored as such: it consists of the members whose
 * coordinator pointer names the same speaker. The grouping calls rewrite these pointers and raise
 * the serial of the coordinators concerned, which becomes part of the group's ID. Speakers made by
 * addSpeaker() get a pointer to the household and ask it for zoneGroupStateXml() when they are
 * queried, so a change shows in the next answer.
 */
#include "support/simhousehold.h"

#include "support/simspeaker.h"

#include <QTcpServer>

#include <algorithm>

#include <unistd.h>

namespace mirelune {

namespace {

// The process's block: 127.<a>.x.y with a from the process id; host numbers count up from 2.
int s_nextHost = 2;

QHostAddress blockAddress(int host)
{
    const quint32 a = 1 + static_cast<quint32>(::getpid()) % 253;
    return QHostAddress((127u << 24) | (a << 16) | static_cast<quint32>(host));
}

} // namespace

SimHousehold::SimHousehold(std::shared_ptr<Clock> clock, QObject *parent) : QObject(parent), m_clock(std::move(clock))
{}

SimHousehold::~SimHousehold() = default;

// The counter is shared by all households of the process and never goes back, so no address is
// handed out twice.
QHostAddress SimHousehold::nextAddress()
{
    for (;;) {
        const int host = s_nextHost++;
        // Skip network and broadcast-looking last bytes; they work on loopback but read oddly in logs.
        if ((host & 0xff) == 0 || (host & 0xff) == 255 || (host & 0xff) == 1)
            continue;
        // A host number has 16 bits; a larger one would run into the byte taken from the process
        // id.
        if (host > 0xfffe)
            qFatal("simulated speaker addresses exhausted");
        const QHostAddress address = blockAddress(host);
        // Listening is the test for a free port. The probe closes when it goes out of scope, which
        // leaves the port to the speaker that is created next.
        QTcpServer probe;
        if (probe.listen(address, SimSpeaker::kPort))
            return address;
    }
}

QHostAddress SimHousehold::unusedAddress()
{
    return nextAddress();
}

// The household is passed twice, as the one to ask for the topology and as the QObject parent that
// deletes the speaker. Appending may move the records, so a reference from member() must not be
// kept across this call.
SimSpeaker *SimHousehold::addSpeaker(const QString &roomName)
{
    auto *speaker = new SimSpeaker(nextAddress(), roomName, m_clock, this, this);
    m_speakers.append(speaker);
    Member m;
    m.speaker = speaker;
    m.coordinator = speaker;
    m_members.append(m);
    return speaker;
}

// Null when no room has the name; with equal names the speaker added first is returned.
SimSpeaker *SimHousehold::speaker(const QString &roomName) const
{
    for (SimSpeaker *s : m_speakers) {
        if (s->roomName() == roomName)
            return s;
    }
    return nullptr;
}

// Never returns without a record: a foreign speaker ends the program, so callers use the result
// unchecked.
SimHousehold::Member &SimHousehold::member(const SimSpeaker *speaker)
{
    for (Member &m : m_members) {
        if (m.speaker == speaker)
            return m;
    }
    qFatal("speaker of another household");
}

const SimHousehold::Member &SimHousehold::member(const SimSpeaker *speaker) const
{
    return const_cast<SimHousehold *>(this)->member(speaker);
}

// Living and kitchen both start with serial 1. After group(living, {kitchen}) living has serial 2
// and so has kitchen, whose old group lost a member, and the one remaining group gets the ID
// "<uuid of living>:2".
void SimHousehold::group(SimSpeaker *coordinator, const QList<SimSpeaker *> &members)
{
    Member &c = member(coordinator);
    c.coordinator = coordinator;
    ++c.serial;
    for (SimSpeaker *s : members) {
        Member &m = member(s);
        // The old coordinator has to be looked up before the pointer is overwritten on the next
        // line.
        if (m.coordinator != coordinator)
            ++member(m.coordinator).serial;
        m.coordinator = coordinator;
    }
}

// Raises the serial of the group left behind and that of the new one. For a speaker already alone
// both are the same record, so 1 becomes 3.
void SimHousehold::ungroup(SimSpeaker *speaker)
{
    Member &m = member(speaker);
    ++member(m.coordinator).serial;
    m.coordinator = speaker;
    ++m.serial;
}

// Both records carry the same map, "<left>:LF,LF;<right>:RF,RF". The right one stays a member of
// the group and is only marked invisible.
void SimHousehold::bond(SimSpeaker *left, SimSpeaker *right)
{
    Member &l = member(left);
    Member &r = member(right);
    r.coordinator = l.coordinator;
    r.invisible = true;
    l.channelMap = r.channelMap = left->uuid() + QStringLiteral(":LF,LF;") + right->uuid() + QStringLiteral(":RF,RF");
    ++member(l.coordinator).serial;
}

void SimHousehold::addSatellites(SimSpeaker *main, const QList<SimSpeaker *> &satellites)
{
    Member &m = member(main);
    QString map = main->uuid() + QStringLiteral(":LF,RF");
    // One satellite gets SW; two get LR and RR; three get LR, RR and SW. Any beyond the list fall
    // back to SW.
    const QStringList channels = satellites.size() == 1
                                     ? QStringList{QStringLiteral("SW")}
                                     : QStringList{QStringLiteral("LR"), QStringLiteral("RR"), QStringLiteral("SW")};
    for (qsizetype i = 0; i < satellites.size(); ++i)
        map += u';' + satellites[i]->uuid() + u':' + channels.value(i, QStringLiteral("SW"));
    m.htSatChanMap = map;
    for (SimSpeaker *s : satellites) {
        Member &sat = member(s);
        // This pointer keeps the satellite out of the ordinary member list and makes memberXml()
        // write it inside the main speaker's element.
        sat.satelliteOf = main;
        sat.coordinator = m.coordinator;
        sat.invisible = true;
        sat.htSatChanMap = map;
    }
    ++member(m.coordinator).serial;
}

void SimHousehold::setInvisible(SimSpeaker *speaker, bool invisible)
{
    member(speaker).invisible = invisible;
}

void SimHousehold::setBridge(SimSpeaker *speaker, bool bridge)
{
    member(speaker).bridge = bridge;
}

// Calls itself for satellites, one level deep, because only a ZoneGroupMember looks for them.
// BootSeq is 10 plus the position in the household, so the first speaker has 10 and the second 11.
// Optional attributes are left out when they are not set.
QString SimHousehold::memberXml(const Member &m, const QString &elementName) const
{
    const SimSpeaker &s = *m.speaker;
    const qsizetype index = m_speakers.indexOf(m.speaker);
    QString xml = u'<' + elementName + QStringLiteral(" UUID=\"") + s.uuid() + QStringLiteral("\" Location=\"") +
                  simXmlEscape(s.location()) + QStringLiteral("\" ZoneName=\"") + simXmlEscape(s.roomName()) +
                  QStringLiteral("\" BootSeq=\"%1\" MicEnabled=\"0\" VoiceConfigState=\"0\"").arg(10 + index);
    if (!m.channelMap.isEmpty())
        xml += QStringLiteral(" ChannelMapSet=\"") + simXmlEscape(m.channelMap) + u'"';
    if (!m.htSatChanMap.isEmpty())
        xml += QStringLiteral(" HTSatChanMapSet=\"") + simXmlEscape(m.htSatChanMap) + u'"';
    if (m.invisible)
        xml += QStringLiteral(" Invisible=\"1\"");
    if (m.bridge)
        xml += QStringLiteral(" IsZoneBridge=\"1\"");
    QString satellites;
    if (elementName == u"ZoneGroupMember") {
        for (const Member &other : m_members) {
            if (other.satelliteOf == m.speaker)
                satellites += memberXml(other, QStringLiteral("Satellite"));
        }
    }
    if (satellites.isEmpty())
        return xml + QStringLiteral("/>");
    return xml + u'>' + satellites + QStringLiteral("</") + elementName + u'>';
}

// The outer loop finds the coordinators, the inner one the members that point to them. Reversing
// the pointer list turns round groups and members alike without touching m_members; the satellites
// inside an element keep their order.
QString SimHousehold::zoneGroupStateXml(const SimSpeaker *) const
{
    QList<const Member *> order;
    for (const Member &m : m_members)
        order.append(&m);
    if (m_reversed)
        std::reverse(order.begin(), order.end());
    QString xml = QStringLiteral("<ZoneGroupState><ZoneGroups>");
    for (const Member *c : std::as_const(order)) {
        if (c->coordinator != c->speaker || c->satelliteOf)
            continue;
        xml += QStringLiteral("<ZoneGroup Coordinator=\"") + c->speaker->uuid() + QStringLiteral("\" ID=\"") +
               c->speaker->uuid() + QStringLiteral(":%1\">").arg(c->serial);
        for (const Member *m : std::as_const(order)) {
            if (m->coordinator == c->speaker && !m->satelliteOf)
                xml += memberXml(*m, QStringLiteral("ZoneGroupMember"));
        }
        xml += QStringLiteral("</ZoneGroup>");
    }
    return xml + QStringLiteral("</ZoneGroups></ZoneGroupState>");
}

// Has the same shape as a household's answer, with one group, one member and the fixed serial 1.
QString SimHousehold::soloState(const SimSpeaker &speaker)
{
    return QStringLiteral("<ZoneGroupState><ZoneGroups><ZoneGroup Coordinator=\"") + speaker.uuid() +
           QStringLiteral("\" ID=\"") + speaker.uuid() + QStringLiteral(":1\"><ZoneGroupMember UUID=\"") +
           speaker.uuid() + QStringLiteral("\" Location=\"") + simXmlEscape(speaker.location()) +
           QStringLiteral("\" ZoneName=\"") + simXmlEscape(speaker.roomName()) +
           QStringLiteral("\"/></ZoneGroup></ZoneGroups></ZoneGroupState>");
}

} // namespace mirelune
