#pragma once

#include <QAbstractButton>

namespace mirelune {

// Moves back or forward by a number of seconds: the standard icon for 5, 10 and 30, otherwise a circular arrow
// with the number over it. Disabled, it has nothing to do.
class SkipButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SkipButton)
public:
    SkipButton(int seconds, bool forward, int size = 32, QWidget *parent = nullptr);

    int seconds() const { return m_seconds; }
    bool forward() const { return m_forward; }
    // The standard icon for the amount, or empty when the number is drawn over the circular arrow.
    static QString standardIcon(int seconds, bool forward);
    static QString toolTipFor(int seconds, bool forward);

    QSize sizeHint() const override { return QSize(m_size + 16, m_size + 16); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_seconds;
    bool m_forward;
    int m_size;
};

} // namespace mirelune
