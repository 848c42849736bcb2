/*
 * Draws a round record dot on a button and runs the recording of one station from it. Changes of
 * the active recording, of the sign-in state and of the shown station lead to refresh(), which
 * decides whether the recording belongs to this station and starts or stops a one-second ticker.
 * The ticker calls tick(), which keeps the elapsed text that paintEvent() draws. A click asks the
 * recorder to start or stop; the button's own look changes once the recording state does.
 */
#include "screens/recordbutton.h"

#include "components/messenger.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "providers/recordingproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QPainter>

namespace mirelune {

using namespace std::chrono_literals;

RecordButton::RecordButton(ServiceRegistry &registry, QWidget *parent)
    : QAbstractButton(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_clock(registry.read(clockProvider))
{
    // The button takes exactly its size hint, so a change in sizeHint() has to be announced with
    // updateGeometry().
    setObjectName(QStringLiteral("recordButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &RecordButton::onClicked);
    m_watcher->watch(activeRecordingProvider, [this](const ActiveRecordingState &) { refresh(); });
    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        m_signedIn = signedIn;
        refresh();
    });
}

// Showing another station does not touch the recorder: a recording of the former station goes on,
// and this button merely turns idle.
void RecordButton::setStation(const std::optional<RadioStation> &station)
{
    m_station = station;
    refresh();
}

// A start time ahead of the clock gives a negative span, which counts as 0. 3725 seconds give 3725
// / 60 = 62 and 3725 % 60 = 5, so "62:05".
QString RecordButton::formatElapsed(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void RecordButton::refresh()
{
    const ActiveRecordingState state = m_registry.read(activeRecordingProvider);
    const bool active =
        m_station && state.status == RecordingStatus::recording && state.stationuuid == m_station->stationuuid;
    // The ticker and the size change just on a transition, so repeated state updates do not
    // restart the second.
    if (active != m_active) {
        m_active = active;
        if (active)
            m_ticker = m_clock->repeating(1s, [this]() { tick(); });
        else
            m_ticker.cancel();
        updateGeometry();
        update();
    }
    setToolTip(m_active ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
    setAccessibleName(toolTip());
    // The first text appears at once instead of a second later, and leaving the active state
    // clears it.
    tick();
}

void RecordButton::tick()
{
    QString elapsed;
    if (m_active) {
        const std::optional<QDateTime> startedAt = m_registry.read(activeRecordingProvider).startedAt;
        // A recording without a start time yet shows "00:00".
        elapsed = formatElapsed(startedAt ? startedAt->secsTo(m_clock->now()) : 0);
    }
    if (elapsed != m_elapsed) {
        m_elapsed = elapsed;
        update();
    }
}

void RecordButton::onClicked()
{
    auto recorder = m_registry.owner(activeRecordingProvider);
    // Stopping is tested before the sign-in state, so a running recording can be stopped after
    // signing out.
    if (m_active) {
        recorder->stopRecording();
    } else if (m_signedIn) {
        if (m_station)
            recorder->startRecording(*m_station);
    } else if (Messenger *messenger = Messenger::of(this)) {
        messenger->showSnackBar(QStringLiteral("Please log in to record"));
    }
}

// Idle is 48 by 40; active adds the label's height for 48 by 56.
QSize RecordButton::sizeHint() const
{
    return QSize(kSize + 8, kSize + (m_active ? kLabelHeight : 0));
}

void RecordButton::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.tokens.accent);
        painter.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus()) {
        QPen pen(colors.ink, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 8, 8);
    }
    const QColor dot = m_active ? colors.on(colors.tokens.accent).ink : colors.tokens.error;
    // The dot is centred in the top 40 pixels rather than in the whole height, so it stays put
    // when the label appears below.
    const QPointF centre(width() / 2.0, kSize / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? dot : withAlpha(dot, 90));
    painter.drawEllipse(centre, kSize * 0.24, kSize * 0.24);
    if (m_active) {
        painter.setPen(colors.on(colors.tokens.accent).ink);
        painter.setFont(neuFont(NeuTextRole::labelSmall));
        painter.drawText(QRectF(0, kSize - 4, width(), kLabelHeight), Qt::AlignHCenter | Qt::AlignTop, m_elapsed);
    }
}

} // namespace mirelune
