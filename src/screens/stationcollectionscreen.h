#pragma once

#include "core/serviceregistry.h"
#include "providers/pagedlistcontroller.h"

#include <QWidget>

namespace mirelune {

class PaginatedListView;
struct RadioStation;

using StationPagesEntry = StateProvider<PagedListController<RadioStation>>;

// A page of one paged station list: the place title, the stations, the player bar below.
class StationCollectionScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationCollectionScreen)
public:
    // `omit` lists the place names already on screen, left out of each station's place line.
    StationCollectionScreen(ServiceRegistry &registry, const QString &title, const StationPagesEntry &source,
                            const QString &subtitle = {}, const QStringList &omit = {}, QWidget *parent = nullptr);

    PaginatedListView *list() const { return m_list; }

private:
    ServiceRegistry &m_registry;
    PaginatedListView *m_list;
};

// A paged station list whose rows open their station and play it with the loaded stations as the queue.
PaginatedListView *stationPagesView(ServiceRegistry &registry, const StationPagesEntry &source, const QStringList &omit,
                                    QWidget *parent);

} // namespace mirelune
