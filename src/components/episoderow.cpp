/*
 * Turns an episode and its listening progress into the content of a list row, and a row's
 * activation into playRequested(). data() answers for a model, handing out the whole episode under
 * kEpisodeRole, and episodeAt() reads it back from the index for painting and activation. Progress
 * and the playing episode are kept here rather than in the model. marksOf() joins them to an
 * episode by its id, and both the bar in contentOf() and the mark in paintLeading() come from it,
 * so the two cannot disagree.
 */
#include "components/episoderow.h"

#include "components/iconpainter.h"
#include "theme/neucolors.h"

#include <QAbstractItemView>
#include <QPainter>

namespace mirelune {

namespace {
// Progress below this share of an episode is not shown: a few seconds of listening say nothing.
constexpr double kMinimumShownFraction = 0.01;

PodcastEpisode episodeAt(const QModelIndex &index)
{
    // An index that holds no episode gives a default-constructed one.
    return index.data(EpisodeRow::kEpisodeRole).value<PodcastEpisode>();
}

ListRowDelegate::Metrics metricsFor(EpisodeRow::Kind kind)
{
    // Sized to the title, which may take two lines; feed previews only show.
    return ListRowDelegate::Metrics{0, EpisodeRow::kMarkSize, 16, EpisodeRow::kMaxTitleLines,
                                    kind == EpisodeRow::Kind::playable};
}

} // namespace

EpisodeRow::Marks EpisodeRow::marksFor(const std::optional<EpisodeProgress> &progress, bool playing)
{
    Marks marks;
    const bool completed = progress && progress->completed;
    // Playing comes before completed: a finished episode played again shows the playing mark, yet
    // no bar, since its record still says completed.
    marks.mark = playing ? Mark::playing : completed ? Mark::completed : Mark::notPlayed;
    // A fraction of 0.4 gives a bar of 0.4; 0.005, or exactly 0.01, gives none.
    if (!completed && progress)
        if (const std::optional<double> fraction = progress->fraction(); fraction && *fraction > kMinimumShownFraction)
            marks.bar = *fraction;
    return marks;
}

QString EpisodeRow::metaLine(const PodcastEpisode &episode)
{
    QStringList parts;
    // A time stamp that is present but invalid is left out like a missing one, and with a single
    // part no bullet is written.
    if (episode.publishedAt && episode.publishedAt->isValid())
        parts << episode.publishedAt->date().toString(QStringLiteral("yyyy-MM-dd"));
    if (const std::optional<QString> duration = episode.durationLabel())
        parts << *duration;
    return parts.join(QStringLiteral(" \u2022 "));
}

EpisodeRow::EpisodeRow(QAbstractItemView *view, Kind kind)
    : ListRowDelegate(view, metricsFor(kind), kEpisodeRole), m_kind(kind)
{}

QVariant EpisodeRow::data(const PodcastEpisode &episode, int role)
{
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return episode.title;
    if (role == Qt::AccessibleDescriptionRole)
        return metaLine(episode);
    if (role == kEpisodeRole)
        return QVariant::fromValue(episode);
    return {};
}

void EpisodeRow::setProgress(const QHash<QString, EpisodeProgress> &progress)
{
    m_progress = progress;
    // The model does not change, so no dataChanged tells the view to repaint; the viewport has to
    // be asked directly.
    view()->viewport()->update();
}

void EpisodeRow::setPlayingEpisode(const QString &episodeId)
{
    // An empty id means that nothing is playing.
    m_playing = episodeId;
    view()->viewport()->update();
}

EpisodeRow::Marks EpisodeRow::marksOf(const PodcastEpisode &episode) const
{
    // Previews show the article mark whatever the stored progress or the playing episode.
    if (m_kind == Kind::preview)
        return Marks{Mark::article, std::nullopt};
    const auto found = m_progress.constFind(episode.episodeId);
    const std::optional<EpisodeProgress> progress =
        found == m_progress.cend() ? std::nullopt : std::optional<EpisodeProgress>(*found);
    // The test for empty keeps an episode without an id from matching while nothing plays.
    return marksFor(progress, !m_playing.isEmpty() && episode.episodeId == m_playing);
}

ListRowDelegate::Content EpisodeRow::contentOf(const QModelIndex &index) const
{
    const PodcastEpisode episode = episodeAt(index);
    Content content;
    content.title = episode.title;
    content.subtitle = metaLine(episode);
    content.progress = marksOf(episode).bar;
    return content;
}

void EpisodeRow::paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                              qreal) const
{
    switch (marksOf(episodeAt(index)).mark) {
    case Mark::playing:
        IconPainter::paint(painter, rect, QStringLiteral("equalizer"), colors.ink);
        break;
    case Mark::completed:
        // A green disc outlined in ink with the check in ink reads on light and dark paper alike.
        painter.setPen(QPen(colors.ink, std::max(1.5, colors.tokens.borderWidth * 0.8)));
        painter.setBrush(colors.tokens.accent3);
        // In a mark 24 wide the disc is 20 across and the check gets a square of 14 inside it.
        painter.drawEllipse(rect.adjusted(2, 2, -2, -2));
        IconPainter::paint(painter, rect.adjusted(5, 5, -5, -5), QStringLiteral("check"), colors.tokens.onAccent);
        break;
    case Mark::notPlayed:
        IconPainter::paint(painter, rect, QStringLiteral("play_circle_outline"), colors.ink);
        break;
    case Mark::article:
        IconPainter::paint(painter, rect, QStringLiteral("article"), withAlpha(colors.ink, 200));
        break;
    }
}

void EpisodeRow::activate(const QModelIndex &index)
{
    // The signal carries the whole episode, so a receiver need not look it up in the model.
    Q_EMIT playRequested(episodeAt(index));
}

bool EpisodeRow::trigger(const QModelIndex &index)
{
    Q_EMIT playRequested(episodeAt(index));
    return true;
}

} // namespace mirelune
