#pragma once

#include "models/playerstate.h"
#include "models/radiostation.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace mirelune {

class BusyRing;
class IconView;
class RegistryWatcher;
class ServiceRegistry;
class StationTagChips;

// The top of a station's detail page: its icon, name and facts, the play button, its tags and description, and the
// heading of the similar stations below.
class StationDetailHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationDetailHeader)
public:
    // `queue` is what the play button hands the player for skipping.
    StationDetailHeader(ServiceRegistry &registry, const RadioStation &station, const QList<RadioStation> &queue,
                        QWidget *parent = nullptr);

    // "<bitrate> kbps" and the codec, whichever are known, joined with " · ".
    static QString infoLine(const RadioStation &station);

    QPushButton *playButton() const { return m_play; }
    // Null when the station has no place to show.
    QPushButton *placeLink() const { return m_place; }

Q_SIGNALS:
    void placeActivated();
    void tagActivated(const QString &tag);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void togglePlay();
    void showPlayState();
    void elidePlace();

    ServiceRegistry &m_registry;
    RadioStation m_station;
    QList<RadioStation> m_queue;
    RegistryWatcher *m_watcher;
    QWidget *m_facts;
    IconView *m_ownMark = nullptr;
    QPushButton *m_place = nullptr;
    QPushButton *m_play = nullptr;
    BusyRing *m_busy = nullptr;
    QString m_currentUuid;
    PlayStatus m_status = PlayStatus::stopped;
};

} // namespace mirelune
