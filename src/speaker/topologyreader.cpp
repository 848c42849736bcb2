/*
 * Turns a household description into a text that can be compared and into plain records.
 * normalizeZgsXml parses the payload, sorts the tree in place and serializes it; readZoneGroups
 * then walks such a tree from groups to members to satellites and copies their attributes out. An
 * unparsable payload comes back as a result with an error text, whereas a parsed tree lacking
 * required attributes makes readZoneGroups throw. Nothing is kept between calls.
 */
#include "speaker/topologyreader.h"

#include "speaker/speakeraddress.h"
#include "speaker/speakererrors.h"

#include <algorithm>

namespace mirelune {

namespace {

// An empty Coordinator still wins over UUID, because only an absent attribute falls through.
// Elements with neither share the key "" and so keep their relative order.
QString sortKey(const XmlElement &element)
{
    if (auto coordinator = element.attribute(u"Coordinator"))
        return *coordinator;
    return element.attribute(u"UUID").value_or(QString());
}

void sortChildren(XmlElement &element)
{
    // Text has to come first: everything from firstElement on is then an element, which the
    // dereference of it->element below relies on.
    std::stable_partition(element.children.begin(), element.children.end(),
                          [](const XmlElement::Node &node) { return !node.element; });
    const auto firstElement = std::find_if(element.children.begin(), element.children.end(),
                                           [](const XmlElement::Node &node) { return bool(node.element); });
    std::vector<std::pair<QString, XmlElement::Node>> keyed;
    keyed.reserve(element.children.end() - firstElement);
    // The key is read before the node is emptied: std::move is only a cast here, and the move
    // itself happens inside emplace_back.
    for (auto it = firstElement; it != element.children.end(); ++it)
        keyed.emplace_back(sortKey(*it->element), std::move(*it));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    auto out = firstElement;
    for (auto &[key, node] : keyed) {
        // A parent's order depends on its children's attributes alone, so sorting a subtree after
        // its parent's level changes nothing above it.
        sortChildren(*node.element);
        *out++ = std::move(node);
    }
}

bool named(const XmlElement &element, QStringView name)
{
    return element.namespaceUri.isEmpty() && element.localName == name;
}

// With uuid "B", the map "A:LF;B:RF" yields "RF", the text after the last colon of the matching
// part. If several parts match, the last one wins; if none does, the channel stays as it was.
void channelFrom(TopologyMember &member, const std::optional<QString> &map)
{
    if (!map || map->isEmpty() || !member.uuid || member.uuid->isEmpty())
        return;
    for (const QString &part : map->split(u';')) {
        if (part.startsWith(*member.uuid))
            member.channel = part.section(u':', -1);
    }
}

TopologyMember readMember(const XmlElement &element)
{
    TopologyMember member;
    const auto location = element.attribute(u"Location");
    if (!location)
        throw ZonePlayerException(QStringLiteral("Zone group member without a Location"));
    member.location = *location;
    // Without "//" the address stays empty and is left to the check below; without a colon
    // everything after the slashes is taken.
    const qsizetype slashes = location->indexOf(u"//");
    if (slashes >= 0) {
        const QString rest = location->mid(slashes + 2);
        const qsizetype colon = rest.indexOf(u':');
        member.address = colon < 0 ? rest : rest.left(colon);
    }
    if (!isIpv4Address(member.address))
        throw ZonePlayerException(
            QStringLiteral("Zone group member Location '%1' names no IPv4 address").arg(*location));
    member.bootSeq = element.attribute(u"BootSeq");
    member.channelMapSet = element.attribute(u"ChannelMapSet");
    member.htSatChanMapSet = element.attribute(u"HTSatChanMapSet");
    member.micEnabled = element.attribute(u"MicEnabled");
    member.uuid = element.attribute(u"UUID");
    member.voiceConfigState = element.attribute(u"VoiceConfigState");
    member.zoneName = element.attribute(u"ZoneName");
    // Both calls need member.uuid, so they follow its assignment. The second map overrides the
    // channel from the first when both name this member.
    channelFrom(member, member.channelMapSet);
    channelFrom(member, member.htSatChanMapSet);
    // An absent attribute compares unequal to "1", so it reads as false.
    member.invisible = element.attribute(u"Invisible") == u"1";
    member.zoneBridge = element.attribute(u"IsZoneBridge") == u"1";
    return member;
}

} // namespace

NormalizedZgs normalizeZgsXml(const QString &payload)
{
    NormalizedZgs result;
    try {
        result.root = parseSpeakerXml(payload);
    } catch (const ZonePlayerException &e) {
        result.text = payload;
        result.error = e.message();
        return result;
    }
    sortChildren(*result.root);
    result.text = serializeXml(*result.root);
    return result;
}

QList<TopologyGroup> readZoneGroups(const XmlElement &root)
{
    // Falls back to the root itself, so a tree with or without the ZoneGroups wrapper can be read.
    const XmlElement *container = &root;
    for (const XmlElement *child : root.childElements()) {
        if (named(*child, u"ZoneGroups")) {
            container = child;
            break;
        }
    }
    QList<TopologyGroup> groups;
    for (const XmlElement *groupElement : container->childElements()) {
        if (!named(*groupElement, u"ZoneGroup"))
            continue;
        const auto coordinator = groupElement->attribute(u"Coordinator");
        const auto id = groupElement->attribute(u"ID");
        if (!coordinator || !id)
            throw ZonePlayerException(QStringLiteral("Zone group without Coordinator or ID"));
        TopologyGroup group{*id, *coordinator, {}};
        for (const XmlElement *memberElement : groupElement->childElements()) {
            if (!named(*memberElement, u"ZoneGroupMember"))
                continue;
            TopologyMember member = readMember(*memberElement);
            // Satellites are read one level deep, and a bad one fails the whole read just as a bad
            // member does.
            for (const XmlElement *satellite : memberElement->childElements()) {
                if (named(*satellite, u"Satellite"))
                    member.satellites.append(readMember(*satellite));
            }
            group.members.append(std::move(member));
        }
        groups.append(std::move(group));
    }
    return groups;
}

} // namespace mirelune
