#pragma once

#include <QAbstractButton>

namespace mirelune {

// Underlined text that leads somewhere: one line, cut with an ellipsis, focusable like any button.
class LinkButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkButton)
public:
    explicit LinkButton(QWidget *parent = nullptr);

    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace mirelune
