/*
 * Turns a place's children, the loaded station lists and the expansion state into one flat vector
 * of rows, which a list view shows through a delegate. Watchers store each new state in m_state
 * and call rebuild(), which makes the whole vector again. Clicks and Enter on the other rows come
 * back through activate(), which changes the expansion, asks for a page or opens a screen. Station
 * rows are drawn and handled by one shared StationTile, which must be given the row's list before
 * each use. Lists are stored under their place's string, so watching, row building and paging have
 * to name a place in the same way.
 */
#include "screens/placetree.h"

#include "components/iconpainter.h"
#include "components/iconview.h"
#include "components/listfilterfield.h"
#include "components/navigator.h"
#include "components/rowbackground.h"
#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/radioproviders.h"
#include "screens/placetitle.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailscreen.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <map>
#include <set>

namespace mirelune {

using Row = PlaceTree::Row;
using RowKind = PlaceTree::RowKind;

// The delegate and PlaceTree read the rows vector directly, but a change has to go through
// replace(), or the view would not learn of it.
class PlaceTreeModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    std::vector<Row> rows;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent is a row, and rows have no children in a flat list; only the invalid root
        // index reports a count.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
            return {};
        const Row &row = rows[static_cast<size_t>(index.row())];
        // Station rows pass each role on to the tile's own lookup, since the tile also draws them
        // and takes their input.
        if (row.kind == RowKind::station)
            return StationTile::data(row.station, role);
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.text;
        return {};
    }
    void replace(std::vector<Row> next)
    {
        // A reset makes the view drop its current index, so rebuild() notes the index and the
        // scroll position beforehand and puts both back.
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
};

namespace {

// Station rows are drawn and handled by the station tile, indented to their level and with their own list as
// the queue; the other rows are drawn here.
class PlaceTreeDelegate final : public QStyledItemDelegate {
public:
    PlaceTreeDelegate(PlaceTreeModel *model, StationTile *tile, QObject *parent)
        : QStyledItemDelegate(parent), m_model(model), m_tile(tile)
    {}

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // The row number is used as a vector position without a check, so the index must be a
        // current one of m_model. The same holds for the other methods of this delegate.
        const Row &row = m_model->rows[static_cast<size_t>(index.row())];
        if (row.kind != RowKind::station)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        QStyleOptionViewItem indented = prepare(row, option);
        // editorEvent() is public in QAbstractItemDelegate, whatever access a subclass gives it,
        // so the call goes through the base type. It is virtual and still reaches the tile's own
        // handling.
        return static_cast<QAbstractItemDelegate *>(m_tile)->editorEvent(event, model, indented, index);
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        const Row &row = m_model->rows[static_cast<size_t>(index.row())];
        if (row.kind != RowKind::station)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        return m_tile->helpEvent(event, view, prepare(row, option), index);
    }

    // The height follows from the kind, and for child and allStations rows also from the subtitle:
    // 48 pixels with one line of text, 58 with two. paint() places its text within these heights,
    // so both have to change together.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Row &row = m_model->rows[static_cast<size_t>(index.row())];
        switch (row.kind) {
        case RowKind::station:
            return QSize(option.rect.width(), StationTile::kRowHeight);
        case RowKind::heading:
            return QSize(option.rect.width(), 44);
        case RowKind::spinner:
        case RowKind::note:
        case RowKind::showMore:
            return QSize(option.rect.width(), 40);
        case RowKind::child:
        case RowKind::allStations:
            return QSize(option.rect.width(), row.subtitle.isEmpty() ? 48 : 58);
        }
        // The switch has no default on purpose of completeness: all seven kinds return above, and
        // this line only serves a value outside the enum.
        return QSize(option.rect.width(), 48);
    }

    // Station rows go to the tile. For the others the first switch draws the icon and moves the
    // text start, the second draws the text in the width left over, and the count comes last at
    // the right edge.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Row &row = m_model->rows[static_cast<size_t>(index.row())];
        if (row.kind == RowKind::station) {
            m_tile->paint(painter, prepare(row, option), index);
            return;
        }
        const NeuColors colors = NeuColors::of(option.widget);
        const QRect r = option.rect;
        // With r.left() at 0, a level 1 row starts at 0 + 20 + 16 = 36. A 24 pixel icon and its
        // gap of 8 then move the text to 68.
        const int left = r.left() + row.level * PlaceTree::kIndent + 16;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // These three kinds do nothing in activate(), so they get no row background that would
        // suggest a click.
        const bool interactive =
            row.kind != RowKind::heading && row.kind != RowKind::spinner && row.kind != RowKind::note;
        // Filled first, so that whatever paintRowBackground() draws lies on top of it.
        if (row.expanded)
            painter->fillRect(r, colors.tabStrip);
        if (interactive)
            paintRowBackground(painter, option, colors);
        const QFont countFont = neuFont(NeuTextRole::listSubtitle);
        // The default count of -1 leaves the column out, while a count of 0 is drawn as "0". The
        // 12 added to the width below keep the text away from the number.
        const QString count = row.count >= 0 ? QString::number(row.count) : QString();
        const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + 12;
        int textLeft = left;
        const int right = r.right() - 16 - countWidth;
        switch (row.kind) {
        case RowKind::child:
            IconPainter::paint(*painter, QRectF(left, r.center().y() - 12, 24, 24),
                               row.expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                               colors.ink);
            textLeft = left + 32;
            break;
        case RowKind::allStations:
            IconPainter::paint(*painter, QRectF(left, r.center().y() - 12, 24, 24), QStringLiteral("radio"),
                               colors.ink);
            textLeft = left + 32;
            break;
        default:
            break;
        }
        // Keeps the width positive when indent and count use up a narrow row. With textLeft 68,
        // r.right() 79 and countWidth 30, right is 33 and the difference -35, so 10 is used.
        const int width = std::max(10, right - textLeft);
        switch (row.kind) {
        case RowKind::child:
        case RowKind::allStations:
        case RowKind::station: {
            const QFont title = neuFont(NeuTextRole::listTitle);
            const QFont sub = neuFont(NeuTextRole::listSubtitle);
            const QFontMetrics tm(title);
            const QFontMetrics sm(sub);
            const QString text = row.kind == RowKind::station ? row.station.name : row.text;
            const bool twoLines = !row.subtitle.isEmpty();
            // The lines are centred as one block. With font heights of 20 and 16 two lines need 20
            // + 2 + 16 = 38, which leaves 10 pixels above them in a 58 pixel row; one line leaves
            // 14 in a 48 pixel row.
            const int block = tm.height() + (twoLines ? 2 + sm.height() : 0);
            const int top = r.top() + (r.height() - block) / 2;
            painter->setFont(title);
            painter->setPen(colors.ink);
            painter->drawText(QRect(textLeft, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              tm.elidedText(text, Qt::ElideRight, width));
            if (twoLines) {
                painter->setFont(sub);
                painter->setPen(withAlpha(colors.ink, 170));
                painter->drawText(QRect(textLeft, top + tm.height() + 2, width, sm.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(row.subtitle, Qt::ElideRight, width));
            }
            break;
        }
        case RowKind::heading: {
            painter->setFont(neuFont(NeuTextRole::titleMedium));
            painter->setPen(colors.ink);
            // In the 44 pixel heading row the text gets 24 pixels, from 16 below the top to 4
            // above the bottom, so it sits closer to the rows it introduces.
            painter->drawText(QRect(textLeft, r.top() + 16, width, r.height() - 20), Qt::AlignLeft | Qt::AlignVCenter,
                              row.text);
            break;
        }
        case RowKind::note:
            painter->setFont(neuFont(NeuTextRole::body));
            painter->setPen(colors.tokens.error);
            painter->drawText(QRect(textLeft, r.top(), width, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(row.text, Qt::ElideRight, width));
            break;
        case RowKind::spinner: {
            const QRectF ring(textLeft, r.center().y() - 10, 20, 20);
            painter->setPen(QPen(withAlpha(colors.ink, 60), 2));
            painter->drawEllipse(ring);
            painter->setPen(QPen(colors.ink, 2));
            // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This
            // one starts at twelve o'clock and covers 100 degrees clockwise, over the fainter full
            // ring.
            painter->drawArc(ring, 90 * 16, -100 * 16);
            break;
        }
        case RowKind::showMore:
            painter->setFont(neuFont(NeuTextRole::titleMedium));
            painter->setPen(colors.ink);
            painter->drawText(QRect(textLeft, r.top(), width, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              QStringLiteral("Show more"));
            break;
        }
        if (!count.isEmpty()) {
            painter->setFont(countFont);
            painter->setPen(withAlpha(colors.ink, 170));
            // A heading's count starts 16 pixels down like its text; in other rows it is centred
            // over the full height.
            const int y = row.kind == RowKind::heading ? r.top() + 16 : r.top();
            painter->drawText(QRect(r.right() - 16 - countWidth, y, countWidth, r.bottom() - y),
                              Qt::AlignRight | Qt::AlignVCenter, count);
        }
        painter->restore();
    }

private:
    // The tile reads the row's list and names on screen from itself, so they are set before each use.
    QStyleOptionViewItem prepare(const Row &row, const QStyleOptionViewItem &option) const
    {
        m_tile->setOmit(row.omit);
        // The lambda holds its own implicitly shared copy of the list, so it stays valid after a
        // rebuild has replaced the row.
        m_tile->setQueue([queue = row.queue]() { return queue; });
        QStyleOptionViewItem indented = option;
        // Only the left edge moves, so stations of each level still end at the same right edge. At
        // level 2 a row that starts at 0 is drawn from 40 on.
        indented.rect.setLeft(option.rect.left() + row.level * PlaceTree::kIndent);
        return indented;
    }

    PlaceTreeModel *m_model;
    StationTile *m_tile;
};

// The one way to make a key for m_state->lists and bodyLists. A list stored under one spelling of
// a place and looked up under another would not be found, and its row would stay a spinner.
QString listKey(const PlaceRef &place)
{
    return place.toString();
}

} // namespace

// What the watchers have told so far, kept apart from the rows so that rebuild() can run at any
// time from stored state.
struct PlaceTree::Inline {
    // The places of the expanded region. Empty until its first state arrives, and emptied by
    // toggleChild() so that one region's cities do not show under another.
    std::optional<AsyncState<PlaceNode>> region;
    // One entry per listKey(), overwritten by each new state. A missing entry means that nothing
    // has been told yet, which appendInline() shows as a spinner.
    std::map<QString, PagedState<RadioStation>> lists;
    // Lists already watched for the expanded region, so that a region state told again does not
    // watch the same list twice.
    std::set<QString> bodyLists;
};

// The registry is kept by reference and has to outlive the widget; place, node and names are
// copied.
PlaceTree::PlaceTree(ServiceRegistry &registry, const PlaceRef &place, const PlaceNode &node, const QString &title,
                     const QStringList &trail, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_place(place), m_node(node), m_title(title), m_trail(trail),
      m_state(std::make_unique<Inline>())
{
    setObjectName(QStringLiteral("placeTree"));
    // The title goes before the names it was reached by: "Bavaria" with the trail "Germany" gives
    // "Bavaria", "Germany". The result serves as the subtitle of opened lists and as the names
    // left out of station place lines.
    m_ownTrail = QStringList{title} + trail;
    // The stations that belong to no child: no region in a country, no city in a region.
    if (node.other >= 1)
        m_otherBucket =
            !place.region ? place.child(QStringLiteral("-")) : place.child(std::nullopt, QStringLiteral("-"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *all = new QPushButton(this);
    all->setObjectName(QStringLiteral("allStationsRow"));
    all->setProperty("neuVariant", QStringLiteral("drawerItem"));
    all->setAccessibleName(QStringLiteral("All stations in ") + title);
    all->setMinimumHeight(48);
    auto *allLayout = new QHBoxLayout(all);
    allLayout->setContentsMargins(14, 0, 14, 0);
    allLayout->setSpacing(10);
    auto *allIcon = new IconView(QStringLiteral("radio"), 24, all);
    allLayout->addWidget(allIcon);
    auto *allText = new QLabel(QStringLiteral("All stations in ") + title, all);
    setNeuTextRole(allText, NeuTextRole::listTitle);
    allLayout->addWidget(allText, 1);
    auto *allCount = new QLabel(QString::number(node.stationcount), all);
    allLayout->addWidget(allCount);
    // The icon and labels lie on top of the button and would otherwise take the mouse events;
    // letting these through makes a click on them a click on the button.
    for (QWidget *w :
         {static_cast<QWidget *>(allIcon), static_cast<QWidget *>(allText), static_cast<QWidget *>(allCount)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(all, &QPushButton::clicked, this,
            [this]() { openCollection(m_title, PlaceTitle::joinTrail(m_ownTrail), m_place, m_ownTrail); });
    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(8, 8, 8, 8);
    topLayout->addWidget(all);
    layout->addWidget(top);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    // With 39 children there is no field, m_filter stays null and m_query stays empty, so
    // rebuild() shows all children; with 40 the field appears.
    if (node.children.size() >= kFilterFrom) {
        m_filter = new ListFilterField(QStringLiteral("Filter"), this, ListFilterField::Icon::Search);
        m_filter->setObjectName(QStringLiteral("placeFilter"));
        connect(m_filter, &ListFilterField::changed, this, [this](const QString &text) {
            m_query = text;
            rebuild();
        });
        auto *holder = new QWidget(this);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(16, 12, 16, 4);
        holderLayout->addWidget(m_filter);
        layout->addWidget(holder);
    }

    m_model = new PlaceTreeModel(this);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("placeRows"));
    m_view->setModel(m_model);
    auto *tile = new StationTile(registry, m_view);
    // The current row's list is used only if that row holds the very station being opened. For a
    // station other than the current one, the list handed over by the tile is used.
    tile->setOpenDetail([this](const RadioStation &station, const QList<RadioStation> &queue) {
        // Enter reaches the tile before any row has handed it its list; the current row knows its own.
        const int current = m_view->currentIndex().row();
        const auto &rows = m_model->rows;
        if (current >= 0 && current < static_cast<int>(rows.size()) &&
            rows[static_cast<size_t>(current)].kind == RowKind::station &&
            rows[static_cast<size_t>(current)].station.stationuuid == station.stationuuid)
            openStationDetail(m_registry, this, station, rows[static_cast<size_t>(current)].queue);
        else
            openStationDetail(m_registry, this, station, queue);
    });
    m_view->setItemDelegate(new PlaceTreeDelegate(m_model, tile, m_view));
    m_view->setMouseTracking(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes scroll bar values count pixels, which the distance of 400 in maybeLoadMoreOther()
    // depends on.
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(m_view, 1);
    // Station rows answer clicks and keys through their tile.
    const auto onRow = [this](const QModelIndex &index) {
        if (index.row() < static_cast<int>(m_model->rows.size()) &&
            m_model->rows[static_cast<size_t>(index.row())].kind != RowKind::station)
            activate(index.row());
    };
    connect(m_view, &QListView::activated, this, onRow);
    connect(m_view, &QListView::clicked, this, onRow);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &PlaceTree::maybeLoadMoreOther);

    if (m_otherBucket && node.other >= 1) {
        // Comes after the model and view exist, since each state told to the callback runs
        // rebuild(), which uses both. This watcher is not tied to the expansion and stays for the
        // life of the widget.
        m_otherWatcher = new RegistryWatcher(registry, this);
        watchInline(*m_otherBucket, m_otherWatcher);
    }
    // Shows the children without waiting for any station list; a list that has not arrived stands
    // as a spinner.
    rebuild();
}

// Defined here because the unique_ptr to Inline needs the complete type, which the header only
// declares.
PlaceTree::~PlaceTree() = default;

// The reference points into the model, and the next rebuild() replaces what it shows.
const std::vector<Row> &PlaceTree::rows() const
{
    return m_model->rows;
}

// Expansion is stored and compared by this key alone, so keys have to differ between siblings.
QString PlaceTree::keyOf(const PlaceChild &child)
{
    if (child.code)
        return *child.code;
    if (child.city)
        return *child.city;
    return child.name;
}

// The match may lie anywhere in the name: the query " Ba " becomes "ba" and finds both "Bavaria"
// and "Lombardia".
QList<PlaceChild> PlaceTree::filtered(const QList<PlaceChild> &children, const QString &query)
{
    const QString q = query.trimmed().toLower();
    QList<PlaceChild> shown;
    for (const PlaceChild &child : children) {
        if (q.isEmpty() || child.name.toLower().contains(q))
            shown << child;
    }
    return shown;
}

// Subscribes through the given watcher, so the caller decides by the watcher's life how long the
// list is followed. The key is captured by value because the callback outlives this call.
void PlaceTree::watchInline(const PlaceRef &place, RegistryWatcher *watcher)
{
    const QString key = listKey(place);
    watcher->watch(stationsByPlaceProvider(place), [this, key](const PagedState<RadioStation> &state) {
        m_state->lists[key] = state;
        rebuild();
    });
}

// Drops the watchers and state of the row that was open, then sets up new ones if a row is open
// now. A city needs only its station list; a region first needs its places, and their arrival
// decides which list to watch.
void PlaceTree::toggleChild(const QString &key)
{
    // The open row's key closes it; another key replaces it, which closes the former row as well.
    m_expanded = m_expanded == key ? std::nullopt : std::optional<QString>(key);
    m_expandedCity.reset();
    // Collapsing lets go of what the row loaded; expanding again starts from the first page.
    delete m_cityWatcher;
    // Set to null at once, because the next toggle deletes the pointer again without asking, and
    // that is harmless only for null.
    m_cityWatcher = nullptr;
    delete m_bodyWatcher;
    m_bodyWatcher = nullptr;
    // Cleared before the new watch begins, or rebuild() would show the former region's places
    // under the new row until the first state arrives.
    m_state->region.reset();
    m_state->bodyLists.clear();
    if (m_expanded) {
        for (const PlaceChild &child : m_node.children) {
            if (keyOf(child) != *m_expanded)
                continue;
            // Assigned before watch(), because the region callback below uses the member to add
            // the station list.
            m_bodyWatcher = new RegistryWatcher(m_registry, this);
            if (child.isRegion()) {
                const PlaceRef region = m_place.child(child.code);
                m_bodyWatcher->watch(placesProvider(region), [this, region](const AsyncState<PlaceNode> &state) {
                    m_state->region = state;
                    if (const PlaceNode *node = state.valuePtr()) {
                        // A region opens as a tree only if there is something to choose between:
                        // two cities, or one city and stations outside it. One city with other at
                        // 0, or no city at all, gives a plain list. appendChildBody() repeats this
                        // test and must agree, or it would wait for a list that is not watched.
                        const bool tree = node->children.size() >= 2 || (node->children.size() == 1 && node->other > 0);
                        const PlaceRef list = tree ? region.child(std::nullopt, QStringLiteral("-")) : region;
                        // In a tree only the stations outside its cities are watched here, and
                        // only if there are some; toggleCity() watches a city when it opens.
                        // insert().second is true just the first time, so later states do not
                        // subscribe again.
                        if ((!tree || node->other > 0) && m_state->bodyLists.insert(listKey(list)).second)
                            watchInline(list, m_bodyWatcher);
                    }
                    rebuild();
                });
            } else {
                watchInline(m_place.child(std::nullopt, child.city), m_bodyWatcher);
            }
            break;
        }
    }
    rebuild();
}

// Works like toggleChild() one level down. The region's own watcher and state stay, so its cities
// remain on screen while a city opens or closes.
void PlaceTree::toggleCity(const QString &key)
{
    m_expandedCity = m_expandedCity == key ? std::nullopt : std::optional<QString>(key);
    delete m_cityWatcher;
    m_cityWatcher = nullptr;
    if (m_expandedCity && m_expanded) {
        m_cityWatcher = new RegistryWatcher(m_registry, this);
        // The stored keys serve as region code and city here. The place has to give the same
        // listKey() as the region.child() call in appendChildBody(), or the opened city would stay
        // on its spinner.
        watchInline(m_place.child(*m_expanded, *m_expandedCity), m_cityWatcher);
    }
    rebuild();
}

// Adds the stations loaded so far and at most one closing row. A list that has finished loading
// without stations, error or further pages adds nothing.
void PlaceTree::appendInline(std::vector<Row> &rows, const PlaceRef &place, const QStringList &omit, int level)
{
    const auto it = m_state->lists.find(listKey(place));
    // Only a first load shows a bare spinner; a list that loads again while it has items keeps
    // them on screen.
    if (it == m_state->lists.end() || (it->second.isLoading && it->second.items.isEmpty())) {
        rows.push_back(Row{.kind = RowKind::spinner, .level = level});
        return;
    }
    const PagedState<RadioStation> &state = it->second;
    for (const RadioStation &station : state.items) {
        // Each station carries the whole list as its queue. QList shares its data implicitly, so
        // the rows do not each hold a separate copy of the stations.
        rows.push_back(Row{.kind = RowKind::station,
                           .level = level,
                           .subtitle = station.placeLabelOmitting(omit),
                           .place = place,
                           .omit = omit,
                           .station = station,
                           .queue = state.items});
    }
    // The order matters: an error takes the place of the spinner and of "Show more", and while a
    // page is loading there is no row to ask for it again.
    if (state.hasError())
        rows.push_back(
            Row{.kind = RowKind::note, .level = level, .text = QStringLiteral("Error: ") + state.errorMessage()});
    else if (state.isLoadingMore)
        rows.push_back(Row{.kind = RowKind::spinner, .level = level});
    else if (state.hasMore)
        rows.push_back(Row{.kind = RowKind::showMore, .level = level, .place = place});
}

// Adds what lies below an expanded child, in step with what toggleChild() watches: a city's
// stations, or for a region a spinner, an error, a plain list or a tree of cities.
void PlaceTree::appendChildBody(std::vector<Row> &rows, const PlaceChild &child)
{
    if (!child.isRegion()) {
        appendInline(rows, m_place.child(std::nullopt, child.city), m_ownTrail + QStringList{child.name}, 1);
        return;
    }
    const PlaceRef region = m_place.child(child.code);
    const QStringList regionTrail = m_ownTrail + QStringList{child.name};
    if (!m_state->region || m_state->region->isLoading()) {
        rows.push_back(Row{.kind = RowKind::spinner, .level = 1});
        return;
    }
    if (m_state->region->hasError()) {
        rows.push_back(Row{
            .kind = RowKind::note, .level = 1, .text = QStringLiteral("Error: ") + m_state->region->errorMessage()});
        return;
    }
    // Reached only after loading and error have returned above, which requireValue() relies on.
    const PlaceNode &node = m_state->region->requireValue();
    const bool tree = node.children.size() >= 2 || (node.children.size() == 1 && node.other > 0);
    if (!tree) {
        appendInline(rows, region, regionTrail, 1);
        return;
    }
    // activate() cuts the words "All stations in " off this text to get the title of the screen,
    // so the two have to stay the same.
    rows.push_back(Row{.kind = RowKind::allStations,
                       .level = 1,
                       .text = QStringLiteral("All stations in ") + child.name,
                       .count = node.stationcount,
                       .place = region,
                       .omit = regionTrail});
    for (const PlaceChild &city : node.children) {
        const QString key = keyOf(city);
        const bool expanded = m_expandedCity == key;
        rows.push_back(Row{.kind = RowKind::child,
                           .level = 1,
                           .text = city.name,
                           .count = city.stationcount,
                           .expanded = expanded,
                           .key = key});
        // Stations of a city stand at level 2 below its level 1 row; those outside any city stay
        // at level 1 under "Other".
        if (expanded)
            appendInline(rows, region.child(std::nullopt, city.city), regionTrail + QStringList{city.name}, 2);
    }
    if (node.other > 0) {
        rows.push_back(Row{.kind = RowKind::heading, .level = 1, .text = QStringLiteral("Other"), .count = node.other});
        appendInline(rows, region.child(std::nullopt, QStringLiteral("-")), regionTrail, 1);
    }
}

// Makes all rows again from the node, the query, the expansion and the stored states. Whatever
// changes one of these calls it afterwards, so no row is patched in place.
void PlaceTree::rebuild()
{
    std::vector<Row> rows;
    // An expanded child that the filter hides keeps its key and watchers, and is still open when
    // the query lets it back in.
    for (const PlaceChild &child : filtered(m_node.children, m_query)) {
        const QString key = keyOf(child);
        QString subtitle;
        // The type is shown only when it tells something beyond the usual: "State" and "Province"
        // are left out, while "Canton" would appear below the name.
        if (child.isRegion() && child.type && *child.type != QLatin1String("State") &&
            *child.type != QLatin1String("Province"))
            subtitle = *child.type;
        const bool expanded = m_expanded == key;
        rows.push_back(Row{.kind = RowKind::child,
                           .level = 0,
                           .text = child.name,
                           .subtitle = subtitle,
                           .count = child.stationcount,
                           .expanded = expanded,
                           .key = key});
        if (expanded)
            appendChildBody(rows, child);
    }
    // The stations without a child show only while nothing is filtered.
    if (m_otherBucket && m_node.other >= 1 && m_query.trimmed().isEmpty()) {
        const bool country = !m_place.region && !m_place.city;
        rows.push_back(Row{.kind = RowKind::heading,
                           .level = 0,
                           .text = country ? QStringLiteral("Other places") : QStringLiteral("Other"),
                           .count = m_node.other});
        appendInline(rows, *m_otherBucket, m_ownTrail, 0);
    }
    // Both are read before the reset clears them. The scroll value goes back last, because setting
    // the current index can itself scroll the view.
    const int scroll = m_view->verticalScrollBar()->value();
    const int current = m_view->currentIndex().row();
    m_model->replace(std::move(rows));
    // The current row is restored by number, not by content. Opening row 3 adds rows below it, so
    // 3 still names the same row; a number past the end of a shorter list is dropped.
    if (current >= 0 && current < m_model->rowCount())
        m_view->setCurrentIndex(m_model->index(current));
    m_view->verticalScrollBar()->setValue(scroll);
}

void PlaceTree::activate(int index)
{
    if (index < 0 || index >= static_cast<int>(m_model->rows.size()))
        return;
    // A copy, not a reference: toggling runs rebuild(), which replaces the vector while the row's
    // key is still passed along.
    const Row row = m_model->rows[static_cast<size_t>(index)];
    switch (row.kind) {
    case RowKind::child:
        // Child rows at level 0 are the place's own children; at level 1 they are the cities of
        // the open region.
        if (row.level == 0)
            toggleChild(row.key);
        else
            toggleCity(row.key);
        break;
    case RowKind::allStations:
        // "All stations in Bavaria" loses its first 16 characters and leaves "Bavaria" as the
        // title.
        openCollection(row.text.mid(QStringLiteral("All stations in ").size()), PlaceTitle::joinTrail(m_ownTrail),
                       row.place, row.omit);
        break;
    case RowKind::station:
        // The view's signals leave station rows to the tile, so this case serves direct callers of
        // activate().
        openStationDetail(m_registry, this, row.station, row.queue);
        break;
    case RowKind::showMore:
        // Only asks for the page. The rows change when the watcher tells the list's new state.
        m_registry.owner(stationsByPlaceProvider(row.place))->loadMore();
        break;
    default:
        break;
    }
}

void PlaceTree::openCollection(const QString &title, const QString &subtitle, const PlaceRef &place,
                               const QStringList &omit)
{
    // Outside a navigator there is nowhere to push the screen, and the click does nothing.
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new StationCollectionScreen(m_registry, title, stationsByPlaceProvider(place), subtitle, omit));
}

void PlaceTree::maybeLoadMoreOther()
{
    // The stations without a child page in as the list nears its end.
    if (!m_otherBucket || !m_otherWatcher)
        return;
    const QScrollBar *bar = m_view->verticalScrollBar();
    // With a maximum of 3000, a value of 2500 leaves 500 pixels and returns, while 2600 leaves 400
    // and goes on.
    if (bar->maximum() - bar->value() > 400)
        return;
    // One scroll movement brings many calls, so a page is asked for only while none is loading.
    // After an error the scrolling does not ask again.
    const auto it = m_state->lists.find(listKey(*m_otherBucket));
    if (it != m_state->lists.end() && it->second.hasMore && !it->second.isLoading && !it->second.isLoadingMore &&
        !it->second.hasError())
        m_registry.owner(stationsByPlaceProvider(*m_otherBucket))->loadMore();
}

} // namespace mirelune
