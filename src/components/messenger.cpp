/*
 * Shows snack bars over a host widget and banners in a layout, one of each at a time. Showing
 * either first hides its predecessor, and a snack bar's timer, action and dismissal all end in
 * hideCurrentSnackBar, which also cancels the timer. The host carries the messenger in a dynamic
 * property, where of() finds it, and the host's resizes place the bar anew.
 */
#include "components/messenger.h"

#include "components/neubanner.h"
#include "components/neuiconbutton.h"
#include "components/neusnackbar.h"
#include "core/clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kSnackMargin = 16;
constexpr int kSnackMaxWidth = 560;
const char *const kMessengerProperty = "mireluneMessenger";
} // namespace

Messenger::Messenger(QWidget *host, QVBoxLayout *bannerArea, std::shared_ptr<Clock> clock)
    : QObject(host), m_host(host), m_bannerArea(bannerArea), m_clock(std::move(clock)),
      m_snackTimer(std::make_unique<TimerHandle>())
{
    host->setProperty(kMessengerProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    host->installEventFilter(this);
}

Messenger::~Messenger() = default;

NeuSnackBar *Messenger::showSnackBar(const QString &message, SnackBarOptions options)
{
    hideCurrentSnackBar();
    auto *bar = new NeuSnackBar(message, m_host);
    bar->setObjectName(QStringLiteral("snackBar"));
    m_snackBar = bar;
    if (!options.actionText.isEmpty()) {
        bar->setActionText(options.actionText);
        connect(bar, &NeuSnackBar::actionTriggered, this, [this, bar, run = options.onAction]() {
            // The bar is hidden before run, so an action that shows a new snack bar keeps it. The
            // comparison makes a late signal from a replaced bar leave its successor alone.
            if (m_snackBar == bar)
                hideCurrentSnackBar();
            if (run)
                run();
        });
    }
    if (options.persistent) {
        auto *close = new NeuIconButton(QStringLiteral("close"), QStringLiteral("Dismiss"), bar);
        close->setObjectName(QStringLiteral("snackBarDismiss"));
        connect(close, &NeuIconButton::clicked, this, [this, bar]() {
            if (m_snackBar == bar)
                hideCurrentSnackBar();
        });
        bar->layout()->addWidget(close);
    } else {
        *m_snackTimer = m_clock->singleShot(options.duration, [this, bar]() {
            if (m_snackBar == bar)
                hideCurrentSnackBar();
        });
    }
    placeSnackBar();
    bar->show();
    bar->raise();
    return bar;
}

void Messenger::hideCurrentSnackBar()
{
    m_snackTimer->cancel();
    if (NeuSnackBar *bar = m_snackBar) {
        m_snackBar = nullptr;
        bar->hide();
        // Deletion waits for the event loop because this also runs from the bar's own signals,
        // whose handler still holds the action to run.
        bar->deleteLater();
    }
}

NeuBanner *Messenger::showBanner(const QString &iconName, const QString &message, const QList<BannerAction> &actions)
{
    hideBanner();
    auto *banner = new NeuBanner(iconName, message);
    for (const BannerAction &action : actions)
        banner->addAction(action.text, action.run);
    m_bannerArea->addWidget(banner);
    m_banner = banner;
    return banner;
}

void Messenger::hideBanner()
{
    if (NeuBanner *banner = m_banner) {
        m_banner = nullptr;
        banner->hide();
        banner->deleteLater();
    }
}

void Messenger::setBottomInset(int inset)
{
    m_bottomInset = inset;
    placeSnackBar();
}

Messenger *Messenger::of(const QWidget *widget)
{
    // Starts at the widget itself, so the nearest host carrying the property wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kMessengerProperty);
        if (v.isValid())
            return qobject_cast<Messenger *>(v.value<QObject *>());
    }
    return nullptr;
}

bool Messenger::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        placeSnackBar();
    return QObject::eventFilter(watched, event);
}

void Messenger::placeSnackBar()
{
    // Resizes and inset changes also arrive while no bar is shown.
    if (!m_snackBar || !m_host)
        return;
    // A host 800 wide gives the full 560, placed at x 120; one 500 wide gives 500 - 32 = 468.
    const int width = std::min(kSnackMaxWidth, m_host->width() - 2 * kSnackMargin);
    // Without a height that depends on the width, heightForWidth is not positive and the size hint
    // serves instead.
    const int height =
        m_snackBar->heightForWidth(width) > 0 ? m_snackBar->heightForWidth(width) : m_snackBar->sizeHint().height();
    m_snackBar->setGeometry((m_host->width() - width) / 2, m_host->height() - height - kSnackMargin - m_bottomInset,
                            width, height);
}

} // namespace mirelune
