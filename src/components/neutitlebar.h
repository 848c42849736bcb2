#pragma once

#include "theme/onaccenttheme.h"

class QHBoxLayout;
class QLabel;

namespace mirelune {

// The accent bar at the top of a screen: title, optional leading widget and trailing actions, and an outline
// along the bottom only.
class NeuTitleBar final : public OnAccentTheme {
    Q_OBJECT
public:
    explicit NeuTitleBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setLeading(QWidget *widget);
    // A widget that takes the title's place while the title is hidden (a search field).
    void addBesideTitle(QWidget *widget);
    void setTitleVisible(bool visible);
    // Centred titles sit between a leading button and one action of the same width.
    void setTitleAlignment(Qt::Alignment alignment);
    void addAction(QWidget *widget);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    QLabel *m_title;
};

} // namespace mirelune
