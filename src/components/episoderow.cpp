#include "components/episoderow.h"

#include "components/iconpainter.h"
#include "components/rowbackground.h"
#include "theme/neucolors.h"
#include "theme/neufont.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kVertical = 8;
constexpr int kMark = 24;
constexpr int kGap = 16;
constexpr int kBar = 4;
constexpr int kBarGap = 4;
// Progress below this share of an episode is not shown: a few seconds of listening say nothing.
constexpr double kMinimumShownFraction = 0.01;
constexpr int kMaxTitleLines = 2;

QFont titleFont()
{
    return neuFont(15, QFont::DemiBold);
}

QFont metaFont()
{
    return neuFont(13, QFont::Medium);
}

// The title broken into at most two lines at word boundaries, the last one elided when the text goes on.
QStringList titleLines(const QString &text, int width)
{
    QStringList lines;
    if (width <= 0)
        return lines;
    const QFont font = titleFont();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == kMaxTitleLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

PodcastEpisode episodeAt(const QModelIndex &index)
{
    return index.data(EpisodeRow::kEpisodeRole).value<PodcastEpisode>();
}

} // namespace

EpisodeRow::Marks EpisodeRow::marksFor(const std::optional<EpisodeProgress> &progress, bool playing)
{
    Marks marks;
    const bool completed = progress && progress->completed;
    marks.mark = playing ? Mark::playing : completed ? Mark::completed : Mark::notPlayed;
    if (!completed && progress)
        if (const std::optional<double> fraction = progress->fraction(); fraction && *fraction > kMinimumShownFraction)
            marks.bar = *fraction;
    return marks;
}

QString EpisodeRow::metaLine(const PodcastEpisode &episode)
{
    QStringList parts;
    if (episode.publishedAt && episode.publishedAt->isValid())
        parts << episode.publishedAt->date().toString(QStringLiteral("yyyy-MM-dd"));
    if (const std::optional<QString> duration = episode.durationLabel())
        parts << *duration;
    return parts.join(QStringLiteral(" \u2022 "));
}

EpisodeRow::EpisodeRow(QAbstractItemView *view, Kind kind) : QStyledItemDelegate(view), m_view(view), m_kind(kind)
{
    if (kind == Kind::playable)
        view->installEventFilter(this);
}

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
    m_view->viewport()->update();
}

void EpisodeRow::setPlayingEpisode(const QString &episodeId)
{
    m_playing = episodeId;
    m_view->viewport()->update();
}

EpisodeRow::Marks EpisodeRow::marksOf(const PodcastEpisode &episode) const
{
    if (m_kind == Kind::preview)
        return Marks{Mark::article, std::nullopt};
    const auto found = m_progress.constFind(episode.episodeId);
    const std::optional<EpisodeProgress> progress =
        found == m_progress.cend() ? std::nullopt : std::optional<EpisodeProgress>(*found);
    return marksFor(progress, !m_playing.isEmpty() && episode.episodeId == m_playing);
}

int EpisodeRow::rowWidth(const QStyleOptionViewItem &option) const
{
    return option.rect.width() > 0 ? option.rect.width() : m_view->viewport()->width();
}

EpisodeRow::Layout EpisodeRow::layoutFor(const QRect &row, const PodcastEpisode &episode, bool withBar) const
{
    Layout l;
    const int left = row.left() + kPadding + kMark + kGap;
    const int width = std::max(0, row.right() - kPadding - left);
    const QFontMetrics titleMetrics(titleFont());
    const int lines = static_cast<int>(titleLines(episode.title, width).size());
    int y = row.top() + kVertical;
    l.title = QRect(left, y, width, lines * titleMetrics.lineSpacing());
    y = l.title.bottom() + 1;
    if (!metaLine(episode).isEmpty()) {
        l.meta = QRect(left, y + 2, width, QFontMetrics(metaFont()).height());
        y = l.meta.bottom() + 1;
    }
    if (withBar) {
        l.bar = QRect(left, y + kBarGap, width, kBar);
        y = l.bar.bottom() + 1;
    }
    const int height = y + kVertical - row.top();
    l.mark = QRect(row.left() + kPadding, row.top() + (height - kMark) / 2, kMark, kMark);
    return l;
}

void EpisodeRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const PodcastEpisode episode = episodeAt(index);
    const Marks marks = marksOf(episode);
    const QRect r = option.rect;
    const Layout l = layoutFor(r, episode, marks.bar.has_value());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_kind == Kind::playable)
        paintRowBackground(painter, option, colors);

    const QRectF mark(l.mark);
    switch (marks.mark) {
    case Mark::playing:
        IconPainter::paint(*painter, mark, QStringLiteral("equalizer"), colors.ink);
        break;
    case Mark::completed:
        // A green disc outlined in ink with the check in ink reads on light and dark paper alike.
        painter->setPen(QPen(colors.ink, std::max(1.5, colors.tokens.borderWidth * 0.8)));
        painter->setBrush(colors.tokens.accent3);
        painter->drawEllipse(mark.adjusted(2, 2, -2, -2));
        IconPainter::paint(*painter, mark.adjusted(5, 5, -5, -5), QStringLiteral("check"), colors.tokens.onAccent);
        break;
    case Mark::notPlayed:
        IconPainter::paint(*painter, mark, QStringLiteral("play_circle_outline"), colors.ink);
        break;
    case Mark::article:
        IconPainter::paint(*painter, mark, QStringLiteral("article"), withAlpha(colors.ink, 200));
        break;
    }

    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    painter->setFont(title);
    painter->setPen(colors.ink);
    const QStringList lines = titleLines(episode.title, l.title.width());
    for (int i = 0; i < lines.size(); ++i)
        painter->drawText(QRect(l.title.left(), l.title.top() + i * titleMetrics.lineSpacing(), l.title.width(),
                                titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
    if (!l.meta.isNull()) {
        painter->setFont(metaFont());
        painter->setPen(withAlpha(colors.ink, 170));
        painter->drawText(l.meta, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(metaFont()).elidedText(metaLine(episode), Qt::ElideRight, l.meta.width()));
    }
    if (marks.bar) {
        const QRectF track(l.bar);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(colors.ink, 40));
        painter->drawRoundedRect(track, kBar / 2.0, kBar / 2.0);
        painter->setBrush(colors.ink);
        painter->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * *marks.bar, track.height()),
                                 kBar / 2.0, kBar / 2.0);
    }
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize EpisodeRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const PodcastEpisode episode = episodeAt(index);
    const int width = rowWidth(option);
    const Layout l = layoutFor(QRect(0, 0, width, 0), episode, marksOf(episode).bar.has_value());
    const int bottom = !l.bar.isNull() ? l.bar.bottom() : !l.meta.isNull() ? l.meta.bottom() : l.title.bottom();
    return QSize(width, std::max(bottom + 1 + kVertical, kMark + 2 * kVertical));
}

bool EpisodeRow::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (m_kind != Kind::playable)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_pressed = index;
        return false;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_pressed != index)
            return false;
        m_pressed = QPersistentModelIndex();
        Q_EMIT playRequested(episodeAt(index));
        return true;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
            Q_EMIT playRequested(episodeAt(index));
            return true;
        }
        return false;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

bool EpisodeRow::eventFilter(QObject *watched, QEvent *event)
{
    const QVariant entered = enteredRowData(m_view, watched, event, kEpisodeRole);
    if (!entered.isValid())
        return false;
    Q_EMIT playRequested(entered.value<PodcastEpisode>());
    return true;
}

} // namespace mirelune
