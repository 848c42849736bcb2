#pragma once

#include "components/neubanner.h"
#include "components/neusnackbar.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QVBoxLayout;

namespace mirelune {

class Clock;
class TimerHandle;

struct SnackBarOptions {
    std::chrono::milliseconds duration{4000};
    // Stays until dismissed or its action is used.
    bool persistent = false;
    QString actionText;
    std::function<void()> onAction;
};

struct BannerAction {
    QString text;
    std::function<void()> run;
};

// The application-wide message area: one snack bar at a time floating at the bottom of the host, and one
// banner in the banner area above the content.
class Messenger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Messenger)
public:
    // The banner goes into `bannerArea`; snack bars float over `host`.
    Messenger(QWidget *host, QVBoxLayout *bannerArea, std::shared_ptr<Clock> clock);
    ~Messenger() override;

    // Replaces the snack bar shown, if any.
    NeuSnackBar *showSnackBar(const QString &message, SnackBarOptions options = {});
    void hideCurrentSnackBar();
    NeuSnackBar *currentSnackBar() const { return m_snackBar; }
    // Room kept free below snack bars (the player bar).
    void setBottomInset(int inset);
    int bottomInset() const { return m_bottomInset; }

    NeuBanner *showBanner(const QString &iconName, const QString &message, const QList<BannerAction> &actions);
    void hideBanner();
    NeuBanner *currentBanner() const { return m_banner; }

    // The messenger of the window a widget is in, or null.
    static Messenger *of(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeSnackBar();

    QPointer<QWidget> m_host;
    QVBoxLayout *m_bannerArea;
    std::shared_ptr<Clock> m_clock;
    QPointer<NeuSnackBar> m_snackBar;
    QPointer<NeuBanner> m_banner;
    std::unique_ptr<TimerHandle> m_snackTimer;
    int m_bottomInset = 0;
};

} // namespace mirelune
