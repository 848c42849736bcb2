#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QPropertyAnimation;

namespace mirelune {

// A modal panel that slides up from the bottom of a window over a dimmed backdrop, opening at 70 % of the window's
// height. Its handle drags it up (to the full height) or down (far enough, and it closes); Esc or a click outside
// closes it too. Tab stays inside it while it is open. It deletes itself once closed.
class BottomSheet final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BottomSheet)
public:
    static constexpr double kOpenFraction = 0.7;
    static constexpr int kHandleHeight = 24;

    // `content` fills the panel under the handle; the sheet covers the window `anchor` is in.
    BottomSheet(QWidget *content, QWidget *anchor);
    ~BottomSheet() override;

    // Slides in and takes the keyboard focus.
    void open();
    // Closes without waiting for the slide; `closed` is emitted once, whatever closes the sheet.
    void dismiss();
    bool isClosing() const { return m_closing; }

    QWidget *panel() const { return m_panel; }
    QWidget *handle() const { return m_handle; }
    // Where the panel's top rests when open, in the sheet's coordinates.
    int openTop() const;

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placePanel(int top);
    void slideTo(int top);
    bool handleDrag(QEvent *event);
    // The widgets inside the panel that Tab stops at, in focus order.
    QList<QWidget *> focusStops() const;

    QWidget *m_panel;
    QWidget *m_handle;
    QPropertyAnimation *m_slide;
    QPointer<QWidget> m_returnFocus;
    std::optional<std::pair<int, int>> m_drag; // where a drag began: the pointer's global y, the panel's top
    bool m_closing = false;
};

} // namespace mirelune
