#pragma once

#include <QAbstractButton>

class QTimer;

namespace mirelune {

// Play or pause, as a plain icon button or as the filled accent square; a progress ring while the item starts.
class PlayPauseButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayPauseButton)
public:
    // `size` is the icon's size for the plain variant and the square's side for the filled one.
    PlayPauseButton(int size, bool filled, QWidget *parent = nullptr);

    void setPlaying(bool playing);
    void setLoading(bool loading);
    bool playing() const { return m_playing; }
    bool loading() const { return m_loading; }
    QString iconName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    void updateTexts();

    int m_size;
    bool m_filled;
    bool m_playing = false;
    bool m_loading = false;
    QTimer *m_spin;
};

} // namespace mirelune
