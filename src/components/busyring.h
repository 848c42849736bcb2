#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QTimer;

namespace mirelune {

// A small indeterminate progress indicator: a ring with a gap that turns once a second while it is shown.
class BusyRing final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyRing)
public:
    explicit BusyRing(int size = 20, QWidget *parent = nullptr);

    // The ring's colour; the theme's ink unless told otherwise.
    void setColor(std::optional<QColor> color);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    std::optional<QColor> m_color;
    QTimer *m_timer;
};

} // namespace mirelune
