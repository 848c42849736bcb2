#pragma once

#include "models/podcast.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace mirelune {

class FixedRowsView;
class NeuChip;
class ServiceRegistry;

// "Top podcasts": the category chips, then the trending shows of the chosen category that the user has not
// subscribed to, as discovery rows. It updates in place, so a chip keeps the keyboard focus while the list reloads.
class PodcastTrendingSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastTrendingSection)
public:
    struct Content {
        QStringList categories;
        std::optional<QString> chosen;
        bool loading = false;
        // Trending shows less the subscribed ones.
        QList<Podcast> shows;
    };

    // Whether the section shows at all: not when nothing is left, no category is chosen and nothing loads.
    static bool isShown(const Content &content);

    PodcastTrendingSection(ServiceRegistry &registry, std::function<void(const Podcast &)> open,
                           std::function<void(const Podcast &)> add, QWidget *parent = nullptr);

    void setContent(const Content &content);

    // The chips in order ("All" first); empty when there are no categories.
    QList<NeuChip *> chips() const { return m_chips; }
    FixedRowsView *rows() const { return m_rows; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // A chip was chosen: the category to choose, or none for all.
    void categoryChosen(const std::optional<QString> &category);

private:
    void rebuildChips(const QStringList &categories);

    ServiceRegistry &m_registry;
    std::function<void(const Podcast &)> m_open;
    std::function<void(const Podcast &)> m_add;
    QScrollArea *m_chipRow;
    QWidget *m_chipStrip;
    QHBoxLayout *m_chipLayout;
    QList<NeuChip *> m_chips;
    QStringList m_categories;
    std::optional<QString> m_chosen;
    QWidget *m_loading;
    QLabel *m_nothing;
    QList<Podcast> m_shows;
    FixedRowsView *m_rows = nullptr;
    QWidget *m_rowsSlot;
};

} // namespace mirelune
