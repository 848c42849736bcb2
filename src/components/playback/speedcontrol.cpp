/*
 * Shows the player's current speed and offers a menu to change it. Player states arrive through
 * the watcher in apply, which sets visibility, text and the stored speed. Choosing a menu entry
 * only asks the player for the new speed; the label changes when the player reports it back, so
 * the control follows the player and not the click.
 */
#include "components/playback/speedcontrol.h"

#include "components/iconpainter.h"
#include "components/neuiconbutton.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>

namespace mirelune {

namespace {
constexpr int kGlyph = 20;
constexpr int kPadding = 10;
constexpr int kGap = 4;

QFont labelFont()
{
    return neuFont(NeuTextRole::labelLarge);
}
} // namespace

SpeedControl::SpeedControl(ServiceRegistry &registry, QWidget *parent)
    : QAbstractButton(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("speedControl"));
    setToolTip(QStringLiteral("Playback speed"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Wide enough for the longest label, so that choosing a speed never moves the row.
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this]() { openMenu(); });
    // Which output plays is fixed until casting arrives; the speaker case follows its target then.
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

// sizeHint measures the label of 1.75 as the widest of these, so a longer entry added here needs a
// change there too.
QList<double> SpeedControl::speeds()
{
    return {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
}

QString SpeedControl::label(double speed)
{
    // The shortest form that reads back as the same number: 1, 1.25, 0.5.
    return QString::number(speed, 'g', 6) + QStringLiteral("×");
}

// Visibility comes from the provider's owner, while the speed comes from the state itself.
void SpeedControl::apply(const PlayerState &state)
{
    setVisible(!m_registry.owner(audioPlayerProvider)->outputIsSpeaker());
    m_speed = state.speed;
    setAccessibleName(QStringLiteral("Playback speed ") + label(m_speed));
    update();
}

// Builds a fresh menu on each call, so the check mark matches the current speed. popup() returns
// without waiting, and the menu deletes itself on closing, so callers must not keep the pointer
// beyond that.
QMenu *SpeedControl::openMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("speedMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An action group is exclusive by default, which keeps at most one speed checked.
    auto *group = new QActionGroup(menu);
    for (const double speed : speeds()) {
        QAction *action = menu->addAction(label(speed));
        action->setCheckable(true);
        // Compares with a tolerance because the speeds are floating point. A speed outside the
        // list leaves every entry unchecked.
        action->setChecked(qFuzzyCompare(speed, m_speed));
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, speed]() { m_registry.owner(audioPlayerProvider)->setSpeed(speed); });
    }
    menu->popup(mapToGlobal(QPoint(0, height())));
    return menu;
}

QSize SpeedControl::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // The width adds up to 10 + 20 + 4 + the text + 10.
    return QSize(kPadding + kGlyph + kGap + metrics.horizontalAdvance(label(1.75)) + kPadding, 40);
}

void SpeedControl::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset makes the pill 32 high within the 40 pixel control, giving a corner radius of 16.
    const QRectF pill = QRectF(rect()).adjusted(1, 4, -1, -4);
    if (isDown() || underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(colors.ink, isDown() ? 56 : 28));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    }
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter.setBrush(Qt::NoBrush);
        // The outline sits one pixel further in, so its radius shrinks by one to keep the curves
        // parallel.
        painter.drawRoundedRect(pill.adjusted(1, 1, -1, -1), pill.height() / 2 - 1, pill.height() / 2 - 1);
    }
    const QColor ink = isEnabled() ? colors.ink : withAlpha(colors.ink, 110);
    const qreal top = (height() - kGlyph) / 2.0;
    IconPainter::paint(painter, QRectF(kPadding, top, kGlyph, kGlyph), QStringLiteral("speed"), ink);
    painter.setFont(labelFont());
    painter.setPen(ink);
    // The text starts at x = 34, after padding, icon and gap.
    painter.drawText(QRectF(kPadding + kGlyph + kGap, 0, width() - kPadding - kGlyph - kGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, label(m_speed));
}

} // namespace mirelune
