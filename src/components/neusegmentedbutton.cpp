/*
 * Joins checkable buttons in an exclusive group whose ids equal the segment positions, so the
 * group itself holds the selection and no index is stored beside it. Clicks and setCurrentIndex()
 * both end in the group's toggle signal, which is passed on as currentChanged.
 */
#include "components/neusegmentedbutton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace mirelune {

NeuSegmentedButton::NeuSegmentedButton(const QStringList &segments, QWidget *parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto *button = new QPushButton(segments.at(i), this);
        button->setCheckable(true);
        button->setProperty("neuVariant", QStringLiteral("segment"));
        // Three segments become first, middle and last; a single one is tested first, as it is
        // both ends at once.
        const QString position = segments.size() == 1       ? QStringLiteral("only")
                                 : i == 0                   ? QStringLiteral("first")
                                 : i == segments.size() - 1 ? QStringLiteral("last")
                                                            : QStringLiteral("middle");
        button->setProperty("neuSegment", position);
        m_group->addButton(button, int(i));
        layout->addWidget(button);
    }
    if (!segments.isEmpty())
        m_group->button(0)->setChecked(true);
    // Connected after the initial check, so construction emits nothing. A change toggles two
    // buttons, and the filter reports just the newly checked one.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            Q_EMIT currentChanged(id);
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int NeuSegmentedButton::currentIndex() const
{
    // This is -1 when there are no segments.
    return m_group->checkedId();
}

void NeuSegmentedButton::setCurrentIndex(int index)
{
    // An index out of range finds no button and is ignored.
    if (auto *button = m_group->button(index))
        button->setChecked(true);
}

QPushButton *NeuSegmentedButton::segment(int index) const
{
    return qobject_cast<QPushButton *>(m_group->button(index));
}

} // namespace mirelune
