/*
 * Lays a sheet over the whole window of the anchor and moves a child panel inside it by its y
 * position. open() starts the panel below the bottom edge and slides it to openTop(); a drag on
 * the handle moves it directly through placePanel(), and the release may slide it back or dismiss
 * it. dismiss() sets m_closing, which shuts out further drags and resizes, emits closed() and
 * deletes the sheet once the slide out ends. The slides share m_slide, so a drag, a resize or a
 * new slide stops it first.
 */
#include "components/bottomsheet.h"

#include "theme/neucolors.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QVBoxLayout>

namespace mirelune {

namespace {
// How far below its resting place the panel must be let go to close.
constexpr double kCloseDrag = 0.25;
constexpr int kSlideMs = 180;
} // namespace

// The parent is the anchor's window, not the anchor, so the sheet can cover everything in it.
// `content` is reparented into the panel and is deleted with the sheet.
BottomSheet::BottomSheet(QWidget *content, QWidget *anchor)
    : QWidget(anchor->window()), m_panel(new QWidget(this)), m_handle(new QWidget(m_panel)),
      m_slide(new QPropertyAnimation(m_panel, "pos", this))
{
    setObjectName(QStringLiteral("bottomSheet"));
    m_panel->setObjectName(QStringLiteral("sheetPanel"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_handle->setObjectName(QStringLiteral("sheetHandle"));
    m_handle->setFixedHeight(kHandleHeight);
    m_handle->setCursor(Qt::SizeVerCursor);
    m_handle->installEventFilter(this);
    layout->addWidget(m_handle);
    content->setParent(m_panel);
    layout->addWidget(content, 1);

    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // The paper, outline and grip are painted by the sheet from the panel's geometry, so every
    // step of the slide must repaint the sheet, not just move the panel.
    connect(m_slide, &QPropertyAnimation::valueChanged, this, qOverload<>(&QWidget::update));

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut works only while the focus is on the sheet or inside it, which is why open()
    // always moves the focus there.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &BottomSheet::dismiss);

    // No layout sizes the sheet, so it watches its window for resizes itself.
    parentWidget()->installEventFilter(this);
    hide();
}

BottomSheet::~BottomSheet()
{
    // Whoever waits for the sheet learns that it is gone, however it went.
    if (!m_closing) {
        // Set before the signal, so a slot that calls dismiss() returns at once. After a dismiss()
        // the flag is already set and nothing is emitted twice.
        m_closing = true;
        Q_EMIT closed();
    }
}

int BottomSheet::openTop() const
{
    // In a window 800 high the panel takes 560, so its top rests at 240.
    return height() - qRound(height() * kOpenFraction);
}

void BottomSheet::open()
{
    // Must be read before the focus moves into the sheet; the QPointer turns null if that widget
    // is deleted meanwhile.
    m_returnFocus = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    placePanel(height());
    show();
    raise();
    slideTo(openTop());
    // The first stop inside the panel takes the keyboard; with none the sheet holds it, so Esc still closes it
    // and no key reaches the page below.
    const QList<QWidget *> stops = focusStops();
    if (stops.isEmpty())
        setFocus(Qt::PopupFocusReason);
    else
        stops.first()->setFocus(Qt::PopupFocusReason);
}

QList<QWidget *> BottomSheet::focusStops() const
{
    QList<QWidget *> stops;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // panel and skips widgets outside it.
    for (QWidget *w = m_panel->nextInFocusChain(); w && w != m_panel; w = w->nextInFocusChain()) {
        if (m_panel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(m_panel))
            stops << w;
    }
    return stops;
}

void BottomSheet::dismiss()
{
    if (m_closing)
        return;
    m_closing = true;
    // While the panel slides out, clicks already reach the page below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The focus goes back before closed() is emitted, so a receiver can still move it elsewhere.
    if (m_returnFocus)
        m_returnFocus->setFocus(Qt::PopupFocusReason);
    Q_EMIT closed();
    m_slide->stop();
    m_slide->setStartValue(m_panel->pos());
    m_slide->setEndValue(QPoint(0, height()));
    // Connected only here, so the end of an opening slide does not delete the sheet.
    connect(m_slide, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    m_slide->start();
}

void BottomSheet::placePanel(int top)
{
    // Dragged up, the panel grows to the top of the window; dragged down, it moves away whole.
    const int panelHeight = std::max(height() - top, height() - openTop());
    m_panel->setGeometry(0, top, width(), panelHeight);
    update();
}

void BottomSheet::slideTo(int top)
{
    m_slide->stop();
    // The animation changes only the position, so the height for the target is set beforehand.
    m_panel->resize(width(), std::max(height() - top, height() - openTop()));
    m_slide->setStartValue(m_panel->pos());
    m_slide->setEndValue(QPoint(0, top));
    m_slide->start();
}

bool BottomSheet::handleDrag(QEvent *event)
{
    // The cast holds because eventFilter() passes on only the three mouse event types.
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Global, because the handle moves along with the panel and a local y would shift under the
    // pointer.
    const int y = qRound(mouse->globalPosition().y());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_slide->stop();
        m_drag = std::make_pair(y, m_panel->y());
        return true;
    case QEvent::MouseMove:
        if (!m_drag)
            return false;
        // Pressed at y 500 with the top at 240, a pointer now at 450 gives 240 + 450 - 500 = 190.
        placePanel(std::clamp(m_drag->second + y - m_drag->first, 0, height()));
        return true;
    case QEvent::MouseButtonRelease: {
        if (!m_drag || mouse->button() != Qt::LeftButton)
            return false;
        m_drag.reset();
        const int top = m_panel->y();
        // At height 800 the limit is 240 + 560 * 0.25 = 380: a top of 381 closes, 380 slides back
        // to 240. A top above 240 stays where it was let go.
        if (top > openTop() + (height() - openTop()) * kCloseDrag)
            dismiss();
        else if (top > openTop())
            slideTo(openTop());
        return true;
    }
    default:
        return false;
    }
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_handle && !m_closing &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
         event->type() == QEvent::MouseButtonRelease))
        return handleDrag(event);
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible() && !m_closing) {
        setGeometry(parentWidget()->rect());
        m_slide->stop();
        placePanel(openTop());
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scrim dims what is behind; the panel is paper with its outline and rounded top corners.
    painter.fillRect(rect(), withAlpha(QColor(Qt::black), 90));
    const QRectF panel = m_panel->geometry();
    const double radius = std::max(8.0, colors.tokens.radiusLarge);
    // Whole pixels, as the style sheet draws outlines.
    const int bw = std::max(1, cssBorderWidth(colors.tokens.borderWidth));
    QPainterPath shape;
    shape.moveTo(panel.left(), panel.bottom() + 1);
    shape.lineTo(panel.left(), panel.top() + radius);
    shape.quadTo(panel.left(), panel.top(), panel.left() + radius, panel.top());
    shape.lineTo(panel.right() + 1 - radius, panel.top());
    shape.quadTo(panel.right() + 1, panel.top(), panel.right() + 1, panel.top() + radius);
    shape.lineTo(panel.right() + 1, panel.bottom() + 1);
    painter.fillPath(shape, colors.paper);
    // The pen is centred on the path, so half its width down keeps the top line whole. The path is
    // open at the bottom, where no line is drawn.
    painter.strokePath(shape.translated(0, bw / 2.0), QPen(colors.ink, bw));
    // The handle: a short rounded bar in the middle of the top.
    const QRectF grip(panel.center().x() - 16, panel.top() + (kHandleHeight - 4) / 2.0, 32, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colors.ink, 140));
    painter.drawRoundedRect(grip, 2, 2);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel's widgets ignore also arrive here and must not close the sheet.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

bool BottomSheet::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab go round the stops inside the panel only.
    const QList<QWidget *> stops = focusStops();
    // Claims the key although nothing moves, so Tab cannot leave the sheet.
    if (stops.isEmpty())
        return true;
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype count = stops.size();
    // With three stops, going back from the first gives (0 + 2) % 3 = 2, the last. Focus outside
    // the stops goes to the first.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace mirelune
