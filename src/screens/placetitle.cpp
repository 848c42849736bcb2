/*
 * Keeps the full title and subtitle apart from the text in the two labels, which is cut again to
 * the widget's width at construction, on each resize and after setTitle().
 */
#include "screens/placetitle.h"

#include "theme/neutype.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mirelune {

PlaceTitle::PlaceTitle(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent), m_title(title), m_subtitle(subtitle)
{
    setObjectName(QStringLiteral("placeTitle"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("placeTitleText"));
    setNeuTextRole(m_titleLabel, NeuTextRole::title);
    layout->addWidget(m_titleLabel);
    m_subtitleLabel = new QLabel(this);
    m_subtitleLabel->setObjectName(QStringLiteral("placeSubtitleText"));
    setNeuTextRole(m_subtitleLabel, NeuTextRole::label);
    m_subtitleLabel->setVisible(!subtitle.isEmpty());
    layout->addWidget(m_subtitleLabel);
    // Ignored lets a parent layout make the widget narrower than its text asks for; elide() then
    // cuts the text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle);
    elide();
}

QString PlaceTitle::joinTrail(const QStringList &names)
{
    return names.join(QStringLiteral(" \u203a "));
}

void PlaceTitle::setTitle(const QString &title)
{
    m_title = title;
    elide();
}

void PlaceTitle::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void PlaceTitle::elide()
{
    // The floor keeps some text in a very narrow widget: at width 10 the text is cut for 40
    // pixels, at width 300 for 300.
    const int w = std::max(40, width());
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, w));
    m_subtitleLabel->setText(m_subtitleLabel->fontMetrics().elidedText(m_subtitle, Qt::ElideRight, w));
}

} // namespace mirelune
