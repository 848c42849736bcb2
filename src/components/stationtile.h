#pragma once

#include "components/listrowdelegate.h"
#include "models/playerstate.h"
#include "models/radiostation.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemView;
class QTimer;

namespace mirelune {

class ImageLoader;
class RegistryWatcher;
class ServiceRegistry;

// Paints the rows of a station list: the station's icon, its name (with a mark on the user's own stations), its
// place, and a play or stop button, or a progress indicator while it starts. The button plays the station with
// the list as what skipping moves through, or stops it; the rest of the row (or Enter) opens the station.
class StationTile final : public ListRowDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationTile)
public:
    static constexpr int kStationRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 64;
    static constexpr int kFaviconSize = 40;
    static constexpr Metrics kMetrics{kRowHeight, kFaviconSize, 14, 1, true};

    // How the player stands towards a station: starting it, playing it, or neither.
    enum class PlayState { idle, loading, playing };
    static PlayState playStateOf(const QString &currentUuid, PlayStatus status, const QString &stationUuid);

    // Watches the player and the image loader for `view`, whose viewport repaints when either changes.
    StationTile(ServiceRegistry &registry, QAbstractItemView *view);
    ~StationTile() override;

    // The data of a station for the row's roles.
    static QVariant data(const RadioStation &station, int role);
    // The second line: the place without the names in `omit` when given, else the country.
    static QString subtitle(const RadioStation &station, const std::optional<QStringList> &omit);

    // Where the rows' stations belong (the queue a play starts with).
    void setQueue(std::function<QList<RadioStation>()> queue) { m_queue = std::move(queue); }
    void setOmit(std::optional<QStringList> omit) { m_omit = std::move(omit); }
    // Where the rest of the row leads; without it the row plays its station.
    void setOpenDetail(std::function<void(RadioStation, QList<RadioStation>)> openDetail)
    {
        m_openDetail = std::move(openDetail);
    }

    // Parts of a row at `row`, for painting and for hit tests (the button is the base's `buttonRect`).
    static QRect faviconRect(const QRect &row) { return leadingRect(kMetrics, row); }
    // The person mark after the name of an own station, when the name is `name` and the second line `subtitle`.
    static QRect ownMarkRect(const QRect &row, const QString &name, const QString &subtitle = QString());

protected:
    Content contentOf(const QModelIndex &index) const override;
    void paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                      qreal devicePixelRatio) const override;
    void activate(const QModelIndex &index) override;
    bool trigger(const QModelIndex &index) override;

private:
    PlayState stateOf(const RadioStation &station) const;
    QList<RadioStation> queue() const;

    ServiceRegistry &m_registry;
    std::shared_ptr<ImageLoader> m_loader;
    RegistryWatcher *m_watcher;
    QTimer *m_spinner;
    std::function<QList<RadioStation>()> m_queue;
    std::optional<QStringList> m_omit;
    std::function<void(RadioStation, QList<RadioStation>)> m_openDetail;
    QString m_currentUuid;
    PlayStatus m_status = PlayStatus::stopped;
};

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::RadioStation)
