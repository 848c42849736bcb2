/*
 * Shows the user's own and the top-voted stations in one list and hands back the one picked. Two
 * provider watchers fill m_own and m_topVoted. A change in either runs both lists through
 * sectionsFor and lets showSections rebuild the model, whose rows carry the station that the
 * delegate paints and that choose() emits. showStationPicker puts the widget into a bottom sheet,
 * suspends until that sheet closes, and then returns what the signal stored.
 */
#include "screens/stationpickersheet.h"

#include "components/bottomsheet.h"
#include "components/imageloader.h"
#include "components/rowbackground.h"
#include "components/stationfavicon.h"
#include "components/stationtile.h"
#include "core/completion.h"
#include "core/serviceregistry.h"
#include "providers/mystationsproviders.h"
#include "providers/radioproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QApplication>
#include <QCoroSignal>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// Holds the whole RadioStation of a row. Headings carry nothing under this role, so an invalid
// value is how showSections and choose tell that a row is no station.
constexpr int kStationRole = Qt::UserRole + 1;
// Set to true on headings. Station rows leave it unset, which reads as false.
constexpr int kHeadingRole = Qt::UserRole + 2;
constexpr int kRowHeight = 64;
constexpr int kHeadingHeight = 44;
constexpr int kFaviconSize = 40;
constexpr int kPadding = 16;

// Headings and station rows (icon, name, place) of the picker's list.
class PickerRowDelegate final : public QStyledItemDelegate {
public:
    // Favicons arrive after the rows are first painted, so a finished or failed load repaints the
    // viewport. The shared pointer keeps the loader alive as long as the delegate that paints with
    // it.
    PickerRowDelegate(std::shared_ptr<ImageLoader> loader, QAbstractItemView *view)
        : QStyledItemDelegate(view), m_loader(std::move(loader))
    {
        connect(m_loader.get(), &ImageLoader::imageReady, view->viewport(), qOverload<>(&QWidget::update));
        connect(m_loader.get(), &ImageLoader::imageFailed, view->viewport(), qOverload<>(&QWidget::update));
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(option.rect.width(), index.data(kHeadingRole).toBool() ? kHeadingHeight : kRowHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const NeuColors colors = NeuColors::of(option.widget);
        const QRect r = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (index.data(kHeadingRole).toBool()) {
            painter->setFont(neuFont(NeuTextRole::titleMedium));
            painter->setPen(colors.ink);
            // The uneven insets push the text down, away from the section above: of the 44 pixels,
            // the text gets the 24 from 16 to 40.
            painter->drawText(r.adjusted(kPadding, 16, -kPadding, -4), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        paintRowBackground(painter, option, colors);
        const RadioStation station = index.data(kStationRole).value<RadioStation>();
        // Centres the icon in the row: with a height of 64 it starts (64 - 40) / 2 = 12 pixels
        // down.
        const QRect icon(r.left() + kPadding, r.top() + (r.height() - kFaviconSize) / 2, kFaviconSize, kFaviconSize);
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        StationFavicon::paint(*painter, QRectF(icon), station.favicon, m_loader.get(), colors, dpr);

        // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the gap of
        // 14. In a row starting at 0 the icon covers 16 to 55 and the text starts at 70.
        const int left = icon.right() + 1 + 14;
        // Clamped at zero so that a very narrow view yields an empty text area and not a negative
        // width. A row 360 wide leaves 359 - 16 - 70 = 273 pixels.
        const int width = std::max(0, r.right() - kPadding - left);
        const QString place = station.placeLabel();
        const QFont title = neuFont(NeuTextRole::listTitle);
        const QFontMetrics titleMetrics(title);
        const QFont sub = neuFont(NeuTextRole::listSubtitle);
        const QFontMetrics subMetrics(sub);
        // The name and the place are centred as one block, and a station without a place gets its
        // name centred alone. With line heights of 20 and 16 the block is 38 high and starts 13
        // pixels down; the name alone starts 22 down.
        const int textHeight = titleMetrics.height() + (place.isEmpty() ? 0 : 2 + subMetrics.height());
        const int top = r.top() + (r.height() - textHeight) / 2;
        painter->setFont(title);
        painter->setPen(colors.ink);
        painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(station.name, Qt::ElideRight, width));
        if (!place.isEmpty()) {
            painter->setFont(sub);
            painter->setPen(withAlpha(colors.ink, 170));
            painter->drawText(QRect(left, top + titleMetrics.height() + 2, width, subMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(place, Qt::ElideRight, width));
        }
        // The separator fills the last pixel line inside the row, so the next row does not paint
        // over it.
        painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1),
                          withAlpha(colors.ink, 40));
        painter->restore();
    }

private:
    std::shared_ptr<ImageLoader> m_loader;
};

QStandardItem *headingItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setData(true, kHeadingRole);
    // Not enabled: the arrow keys pass over it and clicks do nothing.
    item->setFlags(Qt::NoItemFlags);
    item->setAccessibleText(text);
    return item;
}

QStandardItem *stationItem(const RadioStation &station)
{
    auto *item = new QStandardItem(station.name);
    item->setData(QVariant::fromValue(station), kStationRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // The delegate elides long names, and the tooltip still shows the full one.
    item->setToolTip(station.name);
    return item;
}

} // namespace

StationPickerSheet::StationPickerSheet(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("stationPicker"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("stationPickerList"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PickerRowDelegate(registry.read(imageLoaderProvider), m_list));
    // A single gesture can raise both clicked and activated, for example a double click; choose()
    // lets the first one through.
    connect(m_list, &QListView::clicked, this, &StationPickerSheet::choose);
    connect(m_list, &QListView::activated, this, &StationPickerSheet::choose);
    layout->addWidget(m_list, 1);
    m_message = new QLabel(QStringLiteral("No stations available — check your connection."), this);
    m_message->setObjectName(QStringLiteral("stationPickerMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(m_message, 1);

    // Set up after the list, model and message exist, because the callback uses all three through
    // showSections. Each callback stores its own list and rebuilds from both, so the providers may
    // deliver in either order.
    m_watcher->watch(myStationsProvider, [this](const AsyncState<QList<RadioStation>> &state) {
        m_own = state.valuePtr() ? *state.valuePtr() : QList<RadioStation>();
        showSections(sectionsFor(m_own, m_topVoted));
    });
    m_watcher->watch(topVotedProvider, [this](const AsyncState<QList<RadioStation>> &state) {
        // A list that has not arrived (or failed) counts as empty.
        m_topVoted = state.valuePtr() ? *state.valuePtr() : QList<RadioStation>();
        showSections(sectionsFor(m_own, m_topVoted));
    });
}

// Own stations pass through unfiltered, and the set of their ids makes each lookup cheap. Own a, b
// with top-voted b, c, a, d gives a, b and then c, d.
StationPickerSheet::Sections StationPickerSheet::sectionsFor(const QList<RadioStation> &own,
                                                             const QList<RadioStation> &topVoted)
{
    Sections sections;
    sections.own = own;
    QSet<QString> owned;
    for (const RadioStation &station : own)
        owned.insert(station.stationuuid);
    for (const RadioStation &station : topVoted) {
        if (!owned.contains(station.stationuuid))
            sections.topVoted << station;
    }
    return sections;
}

void StationPickerSheet::showSections(const Sections &sections)
{
    // The row with the keyboard stays on its station when the lists change under it.
    const QVariant current = m_list->currentIndex().data(kStationRole);
    // Must be read before the model is cleared, since clearing drops the current index. It stays
    // empty when no station row was current.
    const QString currentUuid = current.isValid() ? current.value<RadioStation>().stationuuid : QString();
    m_model->clear();
    if (!sections.own.isEmpty()) {
        m_model->appendRow(headingItem(QStringLiteral("My Stations")));
        for (const RadioStation &station : sections.own)
            m_model->appendRow(stationItem(station));
    }
    if (!sections.topVoted.isEmpty()) {
        m_model->appendRow(headingItem(QStringLiteral("Top Voted")));
        for (const RadioStation &station : sections.topVoted)
            m_model->appendRow(stationItem(station));
    }
    // isHidden() tells whether the list itself was hidden, whereas isVisible() would also be false
    // while the sheet is not yet on screen.
    const bool listWasShown = !m_list->isHidden();
    m_list->setVisible(!sections.isEmpty());
    m_message->setVisible(sections.isEmpty());
    // Stations that arrive while the sheet holds the keyboard take it, so the arrows work at once.
    const QWidget *focus = QApplication::focusWidget();
    // Focus moves when the list goes from hidden to shown and the keyboard is on this widget or
    // one that contains it. Focus in some other widget is left alone.
    if (!listWasShown && !m_list->isHidden() && focus && focus->isAncestorOf(this))
        m_list->setFocus(Qt::OtherFocusReason);
    // The first station row is the fallback, and the row with the remembered id wins if it still
    // exists. If that station was at row 4 and one own station is added above it, the loop selects
    // row 5. Headings are skipped, so row 0 is not selected.
    QModelIndex select;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const QVariant station = index.data(kStationRole);
        if (!station.isValid())
            continue;
        if (!select.isValid())
            select = index;
        if (station.value<RadioStation>().stationuuid == currentUuid) {
            select = index;
            break;
        }
    }
    if (select.isValid())
        m_list->setCurrentIndex(select);
}

void StationPickerSheet::choose(const QModelIndex &index)
{
    const QVariant station = index.data(kStationRole);
    if (m_chosen || !station.isValid())
        return;
    // Set before the signal goes out and never reset, so one widget reports at most one choice,
    // even if a slot leads back here.
    m_chosen = true;
    Q_EMIT stationChosen(station.value<RadioStation>());
}

QCoro::Task<std::optional<RadioStation>> showStationPicker(ServiceRegistry &registry, QWidget *parent)
{
    if (!parent)
        co_return std::nullopt;
    auto *picker = new StationPickerSheet(registry);
    QPointer<BottomSheet> sheet = new BottomSheet(picker, parent);
    // Both live in this frame until the sheet has closed: the sheet may be gone by the time the result is read.
    std::optional<RadioStation> chosen;
    CompletionSignal done;
    // The choice is stored before dismiss(), because closing may resume the waiting coroutine.
    // Using `done` as the context object ends the connection with this frame, so the lambda cannot
    // write to `chosen` after it is gone.
    QObject::connect(picker, &StationPickerSheet::stationChosen, &done, [&chosen, sheet](const RadioStation &s) {
        chosen = s;
        if (sheet)
            sheet->dismiss();
    });
    // The wait ends on closing and not on choosing, so a pick and a cancel take the same path; a
    // cancel leaves `chosen` empty.
    QObject::connect(sheet, &BottomSheet::closed, &done, &CompletionSignal::complete);
    sheet->open();
    // If the sheet has already closed by now, the signal has been sent and waiting for it would
    // never end.
    if (!done.isDone())
        co_await qCoro(&done, &CompletionSignal::done);
    co_return chosen;
}

} // namespace mirelune
