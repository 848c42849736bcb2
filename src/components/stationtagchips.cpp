/*
 * Shows a list of tags as clickable chips in a wrapping layout. setTags rebuilds the whole row
 * from scratch, and each chip's click comes out as tagActivated with its own tag. The layout is
 * the one record of which chips exist, so chips() reads them back from there.
 */
#include "components/stationtagchips.h"

#include "components/flowlayout.h"
#include "components/neuchip.h"

namespace mirelune {

namespace {
constexpr int kSpacing = 6;
} // namespace

StationTagChips::StationTagChips(QWidget *parent) : QWidget(parent), m_layout(new FlowLayout(this, kSpacing))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how many rows the chips wrap into, so a parent layout has to ask for
    // it by width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString StationTagChips::toolTipFor(const QString &tag)
{
    return QStringLiteral("Stations tagged \"") + tag + QLatin1Char('"');
}

void StationTagChips::setTags(const QStringList &tags, std::optional<int> maximum)
{
    // takeAt gives up the layout item but leaves its widget with the parent, so both are deleted.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A negative maximum becomes 0 and shows no tags; mid(0, -1) would return them all.
    m_tags = maximum ? tags.mid(0, std::max(0, *maximum)) : tags;
    for (const QString &tag : std::as_const(m_tags)) {
        auto *chip = new NeuChip(tag, this);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setToolTip(toolTipFor(tag));
        // Enter opens the tag as Space does.
        chip->setAutoDefault(true);
        connect(chip, &NeuChip::clicked, this, [this, tag]() { Q_EMIT tagActivated(tag); });
        m_layout->addWidget(chip);
    }
    updateGeometry();
}

void StationTagChips::setRowAlignment(Qt::Alignment alignment)
{
    m_layout->setRowAlignment(alignment);
}

QList<NeuChip *> StationTagChips::chips() const
{
    QList<NeuChip *> out;
    for (int i = 0; i < m_layout->count(); ++i)
        if (auto *chip = qobject_cast<NeuChip *>(m_layout->itemAt(i)->widget()))
            out.append(chip);
    return out;
}

} // namespace mirelune
