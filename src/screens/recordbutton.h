#pragma once

#include "core/clock.h"
#include "models/radiostation.h"

#include <QAbstractButton>

#include <memory>
#include <optional>

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;
struct ActiveRecordingState;

// Records the shown station live, or stops its recording. While its station records it is highlighted and shows
// how long it has been recording ("MM:SS", minutes not wrapped at 60), refreshed every second.
class RecordButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordButton)
public:
    static constexpr int kSize = 40;
    static constexpr int kLabelHeight = 16;

    explicit RecordButton(ServiceRegistry &registry, QWidget *parent = nullptr);

    void setStation(const std::optional<RadioStation> &station);
    bool isActive() const { return m_active; }
    // The time shown under the icon; empty while not active.
    QString elapsedText() const { return m_elapsed; }
    // Whole minutes (at least two digits) and seconds.
    static QString formatElapsed(qint64 seconds);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void tick();
    void onClicked();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    std::shared_ptr<Clock> m_clock;
    std::optional<RadioStation> m_station;
    bool m_signedIn = false;
    bool m_active = false;
    QString m_elapsed;
    TimerHandle m_ticker;
};

} // namespace mirelune
