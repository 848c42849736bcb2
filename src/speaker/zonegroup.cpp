/*
 * Holds one group's identifier, coordinator and members as shared pointers, and compares and
 * prints them.
 */
#include "speaker/zonegroup.h"

#include "speaker/zoneplayer.h"

#include <QStringList>

namespace mirelune {

ZoneGroup::ZoneGroup(QString uid, std::shared_ptr<ZonePlayer> coordinator, Members members)
    : m_uid(std::move(uid)), m_coordinator(std::move(coordinator)), m_members(std::move(members))
{}

bool ZoneGroup::contains(const ZonePlayer &player) const
{
    // Compares object addresses, so another ZonePlayer object for the same speaker does not count
    // as a member.
    for (const auto &member : m_members) {
        if (member.get() == &player)
            return true;
    }
    return false;
}

// Dereferences the coordinator and each member, so none of them may be null.
QString ZoneGroup::toString() const
{
    QStringList members;
    for (const auto &member : m_members)
        members << member->toString();
    return QStringLiteral("ZoneGroup(uid: '") + m_uid + QStringLiteral("', coordinator: ") + m_coordinator->toString() +
           QStringLiteral(", members: {") + members.join(QStringLiteral(", ")) + QStringLiteral("})");
}

// Players compare by pointer and members in order, so the same players listed differently make
// unequal groups.
bool ZoneGroup::operator==(const ZoneGroup &other) const
{
    return m_uid == other.m_uid && m_coordinator == other.m_coordinator && m_members == other.m_members;
}

} // namespace mirelune
