#include "components/stationtile.h"

#include "components/iconpainter.h"
#include "components/imageloader.h"
#include "components/progressring.h"
#include "components/rowbackground.h"
#include "components/stationfavicon.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"
#include "theme/neufont.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kButton = 40;
constexpr int kButtonGlyph = 24;
constexpr int kProgress = 24;
constexpr int kOwnMark = 18;
constexpr int kGap = 14;

QFont titleFont()
{
    return neuFont(16, QFont::DemiBold);
}

QFont subtitleFont()
{
    return neuFont(13, QFont::Medium);
}

int textLeft(const QRect &row)
{
    return row.left() + kPadding + StationTile::kFaviconSize + kGap;
}

int textRight(const QRect &row)
{
    return StationTile::buttonRect(row).left() - 8;
}

RadioStation stationAt(const QModelIndex &index)
{
    return index.data(StationTile::kStationRole).value<RadioStation>();
}

} // namespace

StationTile::StationTile(ServiceRegistry &registry, QAbstractItemView *view)
    : QStyledItemDelegate(view), m_registry(registry), m_view(view), m_loader(registry.read(imageLoaderProvider)),
      m_watcher(new RegistryWatcher(registry, this)), m_spinner(new QTimer(this))
{
    // A favicon that arrived (or failed) may be on any visible row; repainting the viewport is cheap next to
    // finding the rows.
    connect(m_loader.get(), &ImageLoader::imageReady, view->viewport(), qOverload<>(&QWidget::update));
    connect(m_loader.get(), &ImageLoader::imageFailed, view->viewport(), qOverload<>(&QWidget::update));
    m_spinner->setInterval(50);
    connect(m_spinner, &QTimer::timeout, view->viewport(), qOverload<>(&QWidget::update));
    m_watcher->watch(
        audioPlayerProvider,
        [](const PlayerState &s) { return std::make_pair(s.station ? s.station->stationuuid : QString(), s.status); },
        [this](const std::pair<QString, PlayStatus> &now) {
            m_currentUuid = now.first;
            m_status = now.second;
            if (m_status == PlayStatus::loading)
                m_spinner->start();
            else
                m_spinner->stop();
            m_view->viewport()->update();
        });
    // Enter does not reach delegates through the view, so it is caught here.
    view->installEventFilter(this);
}

StationTile::~StationTile() = default;

QVariant StationTile::data(const RadioStation &station, int role)
{
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return station.name;
    if (role == kStationRole)
        return QVariant::fromValue(station);
    return {};
}

QString StationTile::subtitle(const RadioStation &station, const std::optional<QStringList> &omit)
{
    return omit ? station.placeLabelOmitting(*omit) : station.country;
}

QRect StationTile::faviconRect(const QRect &row)
{
    return QRect(row.left() + kPadding, row.top() + (row.height() - kFaviconSize) / 2, kFaviconSize, kFaviconSize);
}

QRect StationTile::buttonRect(const QRect &row)
{
    return QRect(row.right() - 8 - kButton + 1, row.top() + (row.height() - kButton) / 2, kButton, kButton);
}

QRect StationTile::ownMarkRect(const QRect &row, const QString &name)
{
    const QFontMetrics metrics(titleFont());
    const int left = textLeft(row);
    const int available = textRight(row) - left - kOwnMark - 4;
    const int nameWidth = std::min(metrics.horizontalAdvance(name), std::max(0, available));
    const int titleTop = row.top() + 12;
    return QRect(left + nameWidth + 4, titleTop + (metrics.height() - kOwnMark) / 2, kOwnMark, kOwnMark);
}

StationTile::PlayState StationTile::playStateOf(const QString &currentUuid, PlayStatus status,
                                                const QString &stationUuid)
{
    if (stationUuid.isEmpty() || stationUuid != currentUuid)
        return PlayState::idle;
    if (status == PlayStatus::loading)
        return PlayState::loading;
    if (status == PlayStatus::playing)
        return PlayState::playing;
    return PlayState::idle;
}

StationTile::PlayState StationTile::stateOf(const RadioStation &station) const
{
    return playStateOf(m_currentUuid, m_status, station.stationuuid);
}

void StationTile::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const RadioStation station = stationAt(index);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintRowBackground(painter, option, colors);

    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    StationFavicon::paint(*painter, QRectF(faviconRect(r)), station.favicon, m_loader.get(), colors, dpr);

    const int left = textLeft(r);
    const int width = textRight(r) - left;
    const QString sub = subtitle(station, m_omit);
    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    const int titleTop = sub.isEmpty() ? r.top() + (r.height() - titleMetrics.height()) / 2 : r.top() + 12;
    const bool own = station.version.has_value();
    const int nameWidth = own ? width - kOwnMark - 4 : width;
    const QString shownName = titleMetrics.elidedText(station.name, Qt::ElideRight, std::max(0, nameWidth));
    painter->setFont(title);
    painter->setPen(colors.ink);
    painter->drawText(QRect(left, titleTop, std::max(0, nameWidth), titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shownName);
    if (own) {
        QRect mark = ownMarkRect(r, station.name);
        mark.moveTop(titleTop + (titleMetrics.height() - kOwnMark) / 2);
        IconPainter::paint(*painter, QRectF(mark), QStringLiteral("person"), colors.tokens.accent);
    }
    if (!sub.isEmpty()) {
        const QFont subFont = subtitleFont();
        const QFontMetrics subMetrics(subFont);
        painter->setFont(subFont);
        painter->setPen(withAlpha(colors.ink, 170));
        painter->drawText(QRect(left, titleTop + titleMetrics.height() + 2, width, subMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(sub, Qt::ElideRight, width));
    }

    const QRect button = buttonRect(r);
    const PlayState state = stateOf(station);
    if (state == PlayState::loading) {
        const QRectF ring(button.center().x() - kProgress / 2.0 + 0.5, button.center().y() - kProgress / 2.0 + 0.5,
                          kProgress, kProgress);
        paintProgressRing(*painter, ring.adjusted(2, 2, -2, -2), colors.ink, 2.5);
    } else {
        const QRectF glyph(button.center().x() - kButtonGlyph / 2.0 + 0.5,
                           button.center().y() - kButtonGlyph / 2.0 + 0.5, kButtonGlyph, kButtonGlyph);
        IconPainter::paint(*painter, glyph,
                           state == PlayState::playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"),
                           colors.ink);
    }
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize StationTile::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

bool StationTile::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        const RadioStation station = stationAt(index);
        QString tip;
        if (station.version && ownMarkRect(option.rect, station.name).contains(event->pos()))
            tip = QStringLiteral("Your station");
        else if (buttonRect(option.rect).contains(event->pos()))
            tip = stateOf(station) == PlayState::idle ? QStringLiteral("Play") : QStringLiteral("Stop");
        else
            tip = station.name;
        QToolTip::showText(event->globalPos(), tip, view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool StationTile::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The press only notes where it began; the view still makes the row current.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = index;
            m_pressedOnButton = buttonRect(option.rect).contains(mouse->position().toPoint());
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_pressed != index)
            return false;
        m_pressed = QPersistentModelIndex();
        const bool onButton = buttonRect(option.rect).contains(mouse->position().toPoint());
        // A press that slid from the button onto the row (or back) does nothing.
        if (onButton != m_pressedOnButton)
            return true;
        if (onButton)
            toggle(stationAt(index));
        else
            open(stationAt(index));
        return true;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
            toggle(stationAt(index));
            return true;
        }
        return false;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

bool StationTile::eventFilter(QObject *watched, QEvent *event)
{
    const QVariant entered = enteredRowData(m_view, watched, event, kStationRole);
    if (!entered.isValid())
        return false;
    open(entered.value<RadioStation>());
    return true;
}

void StationTile::toggle(const RadioStation &station)
{
    auto player = m_registry.owner(audioPlayerProvider);
    // A station that is starting counts as playing: its button stops it.
    if (stateOf(station) != PlayState::idle)
        player->stop();
    else
        player->play(station, queue());
}

void StationTile::open(const RadioStation &station)
{
    // A list that leads nowhere plays the station instead.
    if (m_openDetail)
        m_openDetail(station, queue());
    else
        m_registry.owner(audioPlayerProvider)->play(station, queue());
}

QList<RadioStation> StationTile::queue() const
{
    return m_queue ? m_queue() : QList<RadioStation>();
}

} // namespace mirelune
