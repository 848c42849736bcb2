#pragma once

#include <QAbstractButton>
#include <QList>

class QMenu;

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;
struct PlayerState;

// The playback speed of on-demand items: a speed icon and the speed ("1×", "1.25×"); a click opens the menu of
// speeds with the current one checked. It takes no space while a speaker plays, which keeps its own speed.
class SpeedControl final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeedControl)
public:
    explicit SpeedControl(ServiceRegistry &registry, QWidget *parent = nullptr);

    // The speeds the menu offers, slowest first.
    static QList<double> speeds();
    // "1×" for a whole number, else with its decimals: "0.5×", "1.25×".
    static QString label(double speed);

    double speed() const { return m_speed; }
    // Shows the menu under the control and answers it; it goes away when closed.
    QMenu *openMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void apply(const PlayerState &state);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    double m_speed = 1.0;
};

} // namespace mirelune
