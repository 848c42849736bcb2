#pragma once

// A household of simulated speakers (simspeaker.h) and the topology their GetZoneGroupState answers describe:
// groups with coordinators, stereo pairs (the second speaker invisible), home-theatre satellites, bridges.
// Several households may exist at once; each speaker answers with its own household.
//
// Every speaker gets its own loopback address with port 1400. The addresses come from one block per test process,
// 127.<a>.<b>.2 upwards with a and b taken from the process id, so that test programs running side by side never
// share an address; an address already taken is skipped.
//
//   SimHousehold home(clock);
//   SimSpeaker *living = home.addSpeaker(u"Living Room"_s), *kitchen = home.addSpeaker(u"Kitchen"_s);
//   home.group(living, {kitchen});                // one group, living room coordinating
//   home.addSatellites(living, {home.addSpeaker(u"Sub"_s)});

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace mirelune {

class Clock;
class SimSpeaker;

class SimHousehold final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimHousehold)
public:
    explicit SimHousehold(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SimHousehold() override;

    // A new speaker in a group of its own, listening on the next free loopback address.
    SimSpeaker *addSpeaker(const QString &roomName);
    const QList<SimSpeaker *> &speakers() const { return m_speakers; }
    SimSpeaker *speaker(const QString &roomName) const;

    // Puts `members` into the group `coordinator` leads (taking them out of their groups).
    void group(SimSpeaker *coordinator, const QList<SimSpeaker *> &members);
    // A group of its own again.
    void ungroup(SimSpeaker *speaker);
    // A stereo pair: `right` joins `left`'s group, invisible, and both carry the channel map.
    void bond(SimSpeaker *left, SimSpeaker *right);
    // Home-theatre satellites of `main`: listed inside its member element, invisible, with the channel map.
    void addSatellites(SimSpeaker *main, const QList<SimSpeaker *> &satellites);
    void setInvisible(SimSpeaker *speaker, bool invisible);
    void setBridge(SimSpeaker *speaker, bool bridge);
    // Lists groups and members in reverse order: the same topology, described differently.
    void setReversed(bool reversed) { m_reversed = reversed; }

    // The description the household's speakers answer, as `asker` sends it.
    QString zoneGroupStateXml(const SimSpeaker *asker = nullptr) const;
    // The description a speaker outside any household answers: a group of itself.
    static QString soloState(const SimSpeaker &speaker);

    // A loopback address of the process's block on which nothing listens: connections are refused.
    static QHostAddress unusedAddress();
    // The next free address of the block (port 1400 not taken there).
    static QHostAddress nextAddress();

private:
    struct Member {
        SimSpeaker *speaker = nullptr;
        SimSpeaker *coordinator = nullptr;
        SimSpeaker *satelliteOf = nullptr;
        bool invisible = false;
        bool bridge = false;
        QString channelMap;
        QString htSatChanMap;
        int serial = 1;
    };
    Member &member(const SimSpeaker *speaker);
    const Member &member(const SimSpeaker *speaker) const;
    QString memberXml(const Member &m, const QString &elementName) const;

    std::shared_ptr<Clock> m_clock;
    QList<SimSpeaker *> m_speakers;
    QList<Member> m_members;
    bool m_reversed = false;
};

} // namespace mirelune
