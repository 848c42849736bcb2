/*
 * Turns mouse, key and scroll input into signals and leaves acting on them to the receiver. A
 * press on an interactive row is remembered in m_pressed; after that the timer asks to align, a
 * drag drops the press, or the release asks to seek or align. cancelPress ends whatever is
 * pending, and m_pressUsed tells the release that the timer has already acted.
 */
#include "screens/transcriptlistview.h"

#include "screens/transcriptcuemodel.h"
#include "screens/transcriptrowdelegate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace mirelune {

TranscriptListView::TranscriptListView(TranscriptCueModel *model, std::shared_ptr<Clock> clock, QWidget *parent)
    : QListView(parent), m_model(model), m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("transcriptList"));
    setModel(model);
    auto *rows = new TranscriptRowDelegate(this);
    setItemDelegate(rows);
    // Heights are stored by row number, and a reset puts other paragraphs under the same numbers.
    connect(model, &QAbstractItemModel::modelReset, rows, &TranscriptRowDelegate::forgetHeights);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // In this mode the scroll bar counts pixels, which the screen's animated scrolling relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setWordWrap(true);
    // Without tracking, moves arrive only while a button is held, and the pointer shape would not
    // follow the mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Said to assistive technology rather than in a tooltip, which would keep covering the text being read.
    setAccessibleDescription(QStringLiteral("Click a paragraph to play from there; long-press or right-click the one "
                                            "being spoken to sync. Enter plays, Shift+Enter syncs, F follows."));
    verticalScrollBar()->setSingleStep(24);
    // The scroll bar's own actions (dragging, its arrows, the wheel over it) are the user's.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this]() { Q_EMIT userScrolled(); });
}

// Gives -1 for the empty space below the rows as well as for a row that does not react.
int TranscriptListView::interactiveRowAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() && m_model->isInteractive(index.row()) ? index.row() : -1;
}

void TranscriptListView::cancelPress()
{
    m_longPress.cancel();
    m_pressed = QPersistentModelIndex();
}

void TranscriptListView::mousePressEvent(QMouseEvent *event)
{
    QListView::mousePressEvent(event);
    cancelPress();
    m_pressUsed = false;
    const int row = interactiveRowAt(event->position().toPoint());
    if (row < 0)
        return;
    // A persistent index turns invalid if the model is reset during the press, so the gesture
    // cannot land on another paragraph that took the same number.
    m_pressed = m_model->index(row);
    m_pressedAt = event->position().toPoint();
    // A right press is remembered too, because its release aligns, but only the left button starts
    // the long-press timer.
    if (event->button() != Qt::LeftButton)
        return;
    m_longPress = m_clock->singleShot(kLongPress, [this]() {
        if (!m_pressed.isValid())
            return;
        m_pressUsed = true;
        const int pressed = m_pressed.row();
        m_pressed = QPersistentModelIndex();
        Q_EMIT alignRequested(pressed);
    });
}

void TranscriptListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    // Distance is the sum of both axes: 3 pixels across and 4 down count as 7.
    if (m_pressed.isValid() &&
        (event->position().toPoint() - m_pressedAt).manhattanLength() >= QApplication::startDragDistance())
        cancelPress();
    viewport()->setCursor(interactiveRowAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor
                                                                             : Qt::ArrowCursor);
}

void TranscriptListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    // Copied first, since cancelPress clears the member that the checks below need.
    const QPersistentModelIndex pressed = m_pressed;
    cancelPress();
    if (m_pressUsed || !pressed.isValid() || interactiveRowAt(event->position().toPoint()) != pressed.row())
        return;
    if (event->button() == Qt::LeftButton)
        Q_EMIT seekRequested(pressed.row());
    else if (event->button() == Qt::RightButton)
        Q_EMIT alignRequested(pressed.row());
}

// Qt delivers the second press of a quick pair as a double click, not as a press; unless handled
// as one, its release would find no remembered row.
void TranscriptListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click is a second tap, not an edit.
    mousePressEvent(event);
}

void TranscriptListView::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu: the right button aligns on its release, the menu key in keyPressEvent.
    event->accept();
}

void TranscriptListView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    // Enter on the keypad carries KeypadModifier, which would make the comparison with NoModifier
    // fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_model->isInteractive(row)) {
            if (mods == Qt::ShiftModifier)
                Q_EMIT alignRequested(row);
            else if (mods == Qt::NoModifier)
                Q_EMIT seekRequested(row);
        }
        // Taken even when the row does not react, so that Enter goes no further than this list.
        event->accept();
        return;
    case Qt::Key_Menu:
        if (m_model->isInteractive(row))
            Q_EMIT alignRequested(row);
        event->accept();
        return;
    case Qt::Key_F:
        if (mods == Qt::NoModifier) {
            Q_EMIT followRequested();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        Q_EMIT userScrolled();
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void TranscriptListView::wheelEvent(QWheelEvent *event)
{
    // Sent before the bar moves, so that a receiver can stop its own scrolling first.
    Q_EMIT userScrolled();
    QListView::wheelEvent(event);
}

} // namespace mirelune
