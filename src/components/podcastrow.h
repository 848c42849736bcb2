#pragma once

#include "models/podcast.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <memory>

class QAbstractItemView;

namespace mirelune {

class ImageLoader;
class ServiceRegistry;

// Paints the rows of a podcast list: artwork, title, and "author • N episodes". Discovery rows (shows from the
// trending and discovery lists) end in an "Add" button. A click on the row or Enter opens the show; a click on the
// button or Space adds it.
class PodcastRow final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastRow)
public:
    static constexpr int kPodcastRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 72;
    static constexpr int kArtSize = 52;

    enum class Kind { podcast, discovery };

    // Repaints the viewport of `view` when artwork arrives.
    PodcastRow(ServiceRegistry &registry, QAbstractItemView *view, Kind kind);
    ~PodcastRow() override;

    Kind kind() const { return m_kind; }

    static QVariant data(const Podcast &podcast, int role);
    // The author and "<count> episodes", whichever there are, joined by " • ".
    static QString subtitle(const Podcast &podcast);

    static QRect artRect(const QRect &row);
    static QRect addButtonRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void openRequested(const mirelune::Podcast &podcast);
    void addRequested(const mirelune::Podcast &podcast);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *m_view;
    std::shared_ptr<ImageLoader> m_loader;
    Kind m_kind;
    QPersistentModelIndex m_pressed;
    bool m_pressedOnButton = false;
};

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::Podcast)
