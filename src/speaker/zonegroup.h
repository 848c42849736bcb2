#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace mirelune {

class ZonePlayer;

// A group of speakers playing together; the coordinator runs the group's transport. Members are in the order of
// the (normalised) description, satellites included.
class ZoneGroup {
public:
    using Members = QList<std::shared_ptr<ZonePlayer>>;

    ZoneGroup(QString uid, std::shared_ptr<ZonePlayer> coordinator, Members members);

    const QString &uid() const { return m_uid; }
    const std::shared_ptr<ZonePlayer> &coordinator() const { return m_coordinator; }
    const Members &members() const { return m_members; }
    bool contains(const ZonePlayer &player) const;

    Members::const_iterator begin() const { return m_members.cbegin(); }
    Members::const_iterator end() const { return m_members.cend(); }

    // "ZoneGroup(uid: '<uid>', coordinator: <ZonePlayer ...>, members: {<ZonePlayer ...>, ...})"
    QString toString() const;

    bool operator==(const ZoneGroup &other) const;

private:
    QString m_uid;
    std::shared_ptr<ZonePlayer> m_coordinator;
    Members m_members;
};

} // namespace mirelune
