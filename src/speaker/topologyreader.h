#pragma once

#include "speaker/speakerxml.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

// A household description (the ZoneGroupState a speaker answers) read into plain records, before any speaker
// object is touched.

struct TopologyMember {
    QString location;
    // The address taken from the Location: the text after its first "//" up to the first ":".
    QString address;
    // Attributes copied into the speaker's information when present.
    std::optional<QString> bootSeq;
    std::optional<QString> channelMapSet;
    std::optional<QString> htSatChanMapSet;
    std::optional<QString> micEnabled;
    std::optional<QString> uuid;
    std::optional<QString> voiceConfigState;
    std::optional<QString> zoneName;
    // The member's channel from its channel maps, none when they name none.
    std::optional<QString> channel;
    bool invisible = false;
    bool zoneBridge = false;
    // Satellite children, only on group members.
    QList<TopologyMember> satellites;
};

struct TopologyGroup {
    QString id;
    QString coordinator;
    QList<TopologyMember> members;
};

struct NormalizedZgs {
    // The description with every element's children sorted, on one line; the text as given when it did not parse.
    QString text;
    // The sorted tree, or none with the reason when the text did not parse.
    std::unique_ptr<XmlElement> root;
    QString error;
};

// Reorders, in every element, the child elements by their Coordinator attribute, else their UUID attribute,
// else "" (stable, code-unit order); text stays in front. Two descriptions that differ only in the order of
// groups or members normalise to the same text.
NormalizedZgs normalizeZgsXml(const QString &payload);

// The ZoneGroup elements of a description in document order. Throws ZonePlayerException for a group without
// Coordinator or ID, or a member without a Location naming an IPv4 address.
QList<TopologyGroup> readZoneGroups(const XmlElement &root);

} // namespace mirelune
