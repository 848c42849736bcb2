/*
 * Builds the block at the top of a podcast page as one vertical layout: artwork beside a column of
 * text, then a slot for one button, then the description. The constructor creates the widgets once
 * and passes its first record to setPodcast; later records go the same way, so they change text
 * and artwork without rebuilding anything. The button sits in a nested layout of its own, which
 * lets setAction swap it without disturbing the neighbours. An episodes heading goes at the end of
 * the outer layout, so it belongs after construction and is added once per page.
 */
#include "screens/podcastdetailheader.h"

#include "components/podcastart.h"
#include "screens/podcastlistparts.h"
#include "theme/neutype.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kArtSize = 96;

QLabel *textLabel(const QString &objectName, NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    setNeuTextRole(label, role);
    // Titles and descriptions are shown literally: markup in them is not interpreted.
    label->setTextFormat(Qt::PlainText);
    // Wrapping text that never asks for more width than the page has.
    label->setWordWrap(true);
    // A freshly made policy has no height-for-width, so it is switched on here; without it the
    // layout would not give wrapped lines the height they need.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// Hides a label with nothing to say, so that the layout leaves no empty line or spacing for it.
void setShown(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

PodcastDetailHeader::PodcastDetailHeader(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("podcastDetailHeader"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, 8);
    m_layout->setSpacing(12);

    auto *top = new QHBoxLayout();
    top->setSpacing(16);
    m_art = new PodcastArt(registry, podcast.imageUrl, kArtSize, this);
    m_art->setObjectName(QStringLiteral("detailArt"));
    top->addWidget(m_art, 0, Qt::AlignTop);
    auto *facts = new QVBoxLayout();
    facts->setSpacing(4);
    m_title = textLabel(QStringLiteral("detailTitle"), NeuTextRole::heading, this);
    facts->addWidget(m_title);
    m_author = textLabel(QStringLiteral("detailAuthor"), NeuTextRole::bodySmall, this);
    facts->addWidget(m_author);
    m_count = textLabel(QStringLiteral("detailEpisodeCount"), NeuTextRole::bodySmall, this);
    facts->addWidget(m_count);
    // Takes up spare height, which keeps the texts at the top when the artwork is taller than they
    // are.
    facts->addStretch(1);
    top->addLayout(facts, 1);
    m_layout->addLayout(top);

    m_actionSlot = new QVBoxLayout();
    m_actionSlot->setContentsMargins(0, 0, 0, 0);
    m_layout->addLayout(m_actionSlot);

    m_description = textLabel(QStringLiteral("detailDescription"), NeuTextRole::body, this);
    m_layout->addWidget(m_description);
    setPodcast(podcast);
}

QString PodcastDetailHeader::episodesText(qint64 count)
{
    // A count of 0 or less yields an empty string, which makes setShown hide the label; 12 yields
    // "12 episodes".
    return count > 0 ? QString::number(count) + QStringLiteral(" episodes") : QString();
}

void PodcastDetailHeader::setPodcast(const Podcast &podcast)
{
    m_art->setUrl(podcast.imageUrl);
    m_title->setText(podcast.title);
    setShown(m_author, podcast.author);
    setShown(m_count, episodesText(podcast.episodeCount));
    // Trimmed first, so a description of blanks alone counts as empty and is hidden.
    setShown(m_description, podcast.description.trimmed());
}

void PodcastDetailHeader::setAction(QWidget *action)
{
    // takeAt gives up the layout item but not its widget, so both are deleted. The old button is
    // gone at once: callers must drop their pointer to it and must not pass the same widget in
    // again.
    while (QLayoutItem *item = m_actionSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (action) {
        action->setParent(this);
        m_actionSlot->addWidget(action, 0, Qt::AlignLeft);
    }
}

void PodcastDetailHeader::addEpisodesHeading()
{
    // 32 pixels high all told: the rule with room above and below.
    m_layout->addSpacing(4);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    m_layout->addWidget(divider);
    m_layout->addWidget(podcastHeading(QStringLiteral("Episodes"), QStringLiteral("detailEpisodesHeading"), this,
                                       QMargins(0, 4, 0, 0)));
}

} // namespace mirelune
