#pragma once

#include "components/listrowdelegate.h"
#include "models/episodeprogress.h"
#include "models/podcastepisode.h"

#include <QHash>

#include <optional>

class QAbstractItemView;

namespace mirelune {

// Paints the rows of an episode list: a leading mark, the title in up to two lines, the date and length, and a thin
// bar of the stored listening progress. On a show's page a click or Enter plays the episode; in a feed preview the
// rows only show what the feed holds.
class EpisodeRow final : public ListRowDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EpisodeRow)
public:
    static constexpr int kEpisodeRole = Qt::UserRole + 1;
    static constexpr int kMarkSize = 24;
    static constexpr int kMaxTitleLines = 2;

    enum class Kind { playable, preview };
    enum class Mark { playing, completed, notPlayed, article };

    // What a row shows for its progress record: the mark, and the fraction the bar shows (none: no bar).
    struct Marks {
        Mark mark = Mark::notPlayed;
        std::optional<double> bar;
        bool operator==(const Marks &) const = default;
    };
    static Marks marksFor(const std::optional<EpisodeProgress> &progress, bool playing);

    // "2026-06-01 • 1h 05m", less what the episode does not have. The date is the one written in the time stamp,
    // not converted to local time.
    static QString metaLine(const PodcastEpisode &episode);

    EpisodeRow(QAbstractItemView *view, Kind kind);

    static QVariant data(const PodcastEpisode &episode, int role);

    void setProgress(const QHash<QString, EpisodeProgress> &progress);
    void setPlayingEpisode(const QString &episodeId);
    Marks marksOf(const PodcastEpisode &episode) const;

Q_SIGNALS:
    void playRequested(const mirelune::PodcastEpisode &episode);

protected:
    Content contentOf(const QModelIndex &index) const override;
    void paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                      qreal devicePixelRatio) const override;
    void activate(const QModelIndex &index) override;
    bool trigger(const QModelIndex &index) override;

private:
    Kind m_kind;
    QHash<QString, EpisodeProgress> m_progress;
    QString m_playing;
};

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::PodcastEpisode)
