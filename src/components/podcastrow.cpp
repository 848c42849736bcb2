/*
 * Carries a podcast from a list model to the screen and back out as signals. The static data
 * function supplies the variants a model can return, and the row methods read the whole podcast
 * back through kPodcastRole, so a model behind this delegate has to answer that role. The kind set
 * at construction decides whether a row can also be added.
 */
#include "components/podcastrow.h"

#include "components/imageloader.h"
#include "components/podcastart.h"
#include "core/serviceregistry.h"

#include <QAbstractItemView>

namespace mirelune {

namespace {

Podcast podcastAt(const QModelIndex &index)
{
    // An index without such data yields a default-constructed podcast, not an error.
    return index.data(PodcastRow::kPodcastRole).value<Podcast>();
}

} // namespace

PodcastRow::PodcastRow(ServiceRegistry &registry, QAbstractItemView *view, Kind kind)
    : PodcastRow(registry.read(imageLoaderProvider), view, kind)
{}

PodcastRow::PodcastRow(std::shared_ptr<ImageLoader> loader, QAbstractItemView *view, Kind kind)
    : ListRowDelegate(view, kMetrics, kPodcastRole), m_loader(std::move(loader)), m_kind(kind)
{
    // Without a loader there is no signal to connect; paintLeading then passes null on, which
    // PodcastArt accepts.
    if (!m_loader)
        return;
    // The empty overload drops the URL in the signal, so the whole viewport is repainted without
    // looking up the rows concerned. With the viewport as receiver, the connection ends when it is
    // destroyed.
    connect(m_loader.get(), &ImageLoader::imageReady, view->viewport(), qOverload<>(&QWidget::update));
    connect(m_loader.get(), &ImageLoader::imageFailed, view->viewport(), qOverload<>(&QWidget::update));
}

PodcastRow::~PodcastRow() = default;

QVariant PodcastRow::data(const Podcast &podcast, int role)
{
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return podcast.title;
    if (role == Qt::AccessibleDescriptionRole)
        return subtitle(podcast);
    if (role == kPodcastRole)
        return QVariant::fromValue(podcast);
    return {};
}

QString PodcastRow::subtitle(const Podcast &podcast)
{
    QStringList parts;
    // An author "Studio" with 12 episodes gives "Studio • 12 episodes"; an empty author or a count
    // of zero drops its part together with the separator.
    if (!podcast.author.isEmpty())
        parts << podcast.author;
    if (podcast.episodeCount > 0)
        parts << QString::number(podcast.episodeCount) + QStringLiteral(" episodes");
    return parts.join(QStringLiteral(" \u2022 "));
}

ListRowDelegate::Content PodcastRow::contentOf(const QModelIndex &index) const
{
    const Podcast podcast = podcastAt(index);
    Content content;
    content.title = podcast.title;
    content.subtitle = subtitle(podcast);
    content.toolTip = podcast.title;
    // The same test guards trigger, so the button appears exactly on the rows that can emit
    // addRequested.
    if (m_kind == Kind::discovery) {
        content.buttonIcon = QStringLiteral("add_circle_outline");
        content.buttonToolTip = QStringLiteral("Add (Space)");
    }
    return content;
}

void PodcastRow::paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                              qreal devicePixelRatio) const
{
    PodcastArt::paint(painter, rect, podcastAt(index).imageUrl, m_loader.get(), colors, devicePixelRatio);
}

void PodcastRow::activate(const QModelIndex &index)
{
    Q_EMIT openRequested(podcastAt(index));
}

bool PodcastRow::trigger(const QModelIndex &index)
{
    if (m_kind != Kind::discovery)
        return false;
    Q_EMIT addRequested(podcastAt(index));
    return true;
}

} // namespace mirelune
