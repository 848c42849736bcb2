#pragma once

#include "components/listrowdelegate.h"
#include "models/podcast.h"

#include <memory>

class QAbstractItemView;

namespace mirelune {

class ImageLoader;
class ServiceRegistry;

// Paints the rows of a podcast list: artwork, title, and "author • N episodes". Discovery rows (shows from the
// trending and discovery lists) end in an "Add" button. A click on the row or Enter opens the show; a click on the
// button or Space adds it.
class PodcastRow final : public ListRowDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastRow)
public:
    static constexpr int kPodcastRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 72;
    static constexpr int kArtSize = 52;
    static constexpr Metrics kMetrics{kRowHeight, kArtSize, 14, 1, true};

    enum class Kind { podcast, discovery };

    // Repaints the viewport of `view` when artwork arrives.
    PodcastRow(ServiceRegistry &registry, QAbstractItemView *view, Kind kind);
    // Artwork from `loader`; without one every row shows the placeholder.
    PodcastRow(std::shared_ptr<ImageLoader> loader, QAbstractItemView *view, Kind kind);
    ~PodcastRow() override;

    Kind kind() const { return m_kind; }

    static QVariant data(const Podcast &podcast, int role);
    // The author and "<count> episodes", whichever there are, joined by " • ".
    static QString subtitle(const Podcast &podcast);

    static QRect artRect(const QRect &row) { return leadingRect(kMetrics, row); }
    static QRect addButtonRect(const QRect &row) { return buttonRect(row); }

Q_SIGNALS:
    void openRequested(const mirelune::Podcast &podcast);
    void addRequested(const mirelune::Podcast &podcast);

protected:
    Content contentOf(const QModelIndex &index) const override;
    void paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                      qreal devicePixelRatio) const override;
    void activate(const QModelIndex &index) override;
    bool trigger(const QModelIndex &index) override;

private:
    std::shared_ptr<ImageLoader> m_loader;
    Kind m_kind;
};

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::Podcast)
