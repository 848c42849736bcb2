#pragma once

// A simulated speaker on port 1400 of its own loopback address, written from the UPnP device architecture and the
// AV templates: it serves its device description and service descriptions, answers the AVTransport,
// RenderingControl, GroupRenderingControl and ZoneGroupTopology actions over SOAP, keeps a transport state
// machine (STOPPED, TRANSITIONING, PLAYING, PAUSED_PLAYBACK) whose position advances on the test's clock, and
// really plays the URI it is given (SimStreamPlayer). It can be told to fail in every way a peer can.
//
//   SimHousehold home(clock);                    // see simhousehold.h
//   SimSpeaker *kitchen = home.addSpeaker(u"Kitchen"_s);
//   auto player = cache->zonePlayer(kitchen->ipAddress());
//   kitchen->failNext(u"Play"_s, SimFailure::fault(701, u"Transition not available"_s));
//   awaitTask(player->play());                   // throws ZonePlayerUPnPException
//   QCOMPARE(kitchen->calls().last().action, u"Play"_s);
//
// Every action must come as a UPnP control point sends it: POST to the service's control URL, Content-Type
// text/xml with charset utf-8, a SOAPACTION naming the same service and action as the envelope, every input
// argument of the template in order (further arguments are ignored, as speakers do). Anything else is refused
// the way the device architecture says: an HTTP status or a UPnP fault.

#include "support/simspeakerhttp.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace mirelune {

class Clock;
class SimHousehold;
class SimStreamPlayer;

// One action call as the speaker understood it.
struct SimCall {
    QString service;
    QString action;
    QList<std::pair<QString, QString>> arguments;
    SimRequest request;

    QString argument(const QString &name) const;
};

// How the speaker answers a call it was told to fail. Without a response the real answer is sent, after `delay`.
struct SimFailure {
    std::optional<SimResponse> response;
    std::chrono::milliseconds delay{0};

    // A UPnP fault: HTTP 500 with the SOAP fault and UPnPError of the device architecture.
    static SimFailure fault(int code, const QString &description);
    // HTTP 500 with an HTML page.
    static SimFailure html500();
    static SimFailure status(int status, const QByteArray &reason = {});
    // The real answer, `delay` late on the speaker's clock.
    static SimFailure slow(std::chrono::milliseconds delay);
    // A whole answer with this body (text/xml), any status.
    static SimFailure body(int status, const QByteArray &xml);
    static SimFailure answer(SimResponse response);
};

class SimSpeaker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimSpeaker)
public:
    static constexpr quint16 kPort = 1400;

    // Listens on `address`:1400; check isListening().
    SimSpeaker(const QHostAddress &address, QString roomName, std::shared_ptr<Clock> clock,
               SimHousehold *household = nullptr, QObject *parent = nullptr);
    ~SimSpeaker() override;

    bool isListening() const;
    // Off: connections are refused. On again: listens anew.
    void setListening(bool listening);

    QString ipAddress() const { return m_address.toString(); }
    QString location() const;
    // "RINCON_<12 hex digits>01400"
    const QString &uuid() const { return m_uuid; }
    const QString &roomName() const { return m_roomName; }
    SimHousehold *household() const { return m_household; }

    // Every call, in order; and every raw request, descriptions included.
    const QList<SimCall> &calls() const { return m_calls; }
    QList<SimCall> callsOf(const QString &action) const;
    const QList<SimRequest> &requests() const;
    void clearCalls();

    // Answers the next `times` calls of `action` (any action when empty; every one from now when `times` < 0)
    // with `failure`. Failures are used in the order they were added.
    void failNext(const QString &action, SimFailure failure, int times = 1);
    void clearFailures() { m_failures.clear(); }

    // The transport, as GetTransportInfo reports it.
    const QString &transportState() const { return m_state; }
    const QString &transportStatus() const { return m_status; }
    const QString &currentUri() const { return m_uri; }
    const QString &currentMetadata() const { return m_metadata; }
    // dc:title of the metadata last set, empty without.
    const QString &currentTitle() const { return m_title; }
    double positionSeconds() const;
    int volume() const { return m_volume; }
    bool muted() const { return m_muted; }
    SimStreamPlayer &player() const { return *m_player; }
    // What GetPositionInfo reports as TrackMetaData instead of the metadata last set (for radio stream content).
    void setReportedMetadata(std::optional<QString> metadata) { m_reportedMetadata = std::move(metadata); }

Q_SIGNALS:
    void transportStateChanged(const QString &state);
    void callReceived();

private:
    SimResponse handle(const SimRequest &request);
    SimResponse control(const QString &service, const SimRequest &request);
    SimResponse perform(const SimCall &call);
    SimResponse transport(const SimCall &call);
    SimResponse rendering(const SimCall &call);
    void setState(const QString &state);
    void startPlayback(double fromSeconds);

    QHostAddress m_address;
    QString m_roomName;
    QString m_uuid;
    std::shared_ptr<Clock> m_clock;
    SimHousehold *m_household;
    SimHttpServer *m_server;
    SimStreamPlayer *m_player;
    QList<SimCall> m_calls;
    struct PendingFailure {
        QString action;
        SimFailure failure;
        int times;
    };
    QList<PendingFailure> m_failures;

    QString m_state = QStringLiteral("STOPPED");
    QString m_status = QStringLiteral("OK");
    QString m_uri;
    QString m_metadata;
    QString m_title;
    std::optional<QString> m_reportedMetadata;
    // Where the next Play starts, set by a Seek while stopped.
    double m_startAt = 0;
    int m_volume = 20;
    bool m_muted = false;
    int m_groupVolume = 20;
};

} // namespace mirelune
