/*
 * Shows one station above a paged list of similar ones, and lets the user edit or delete it when
 * it is their own. The header scrolls with the list as its header widget and is rebuilt when the
 * user's copy of the station changes. Tags, places and editing open further pages on the
 * navigator, while deletion runs as a coroutine that closes the page on success. The free
 * functions at the end are how other screens get here, directly or from the rows of a station
 * tile.
 */
#include "screens/stationdetailscreen.h"

#include "components/confirmdialog.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "components/stationtile.h"
#include "core/apperror.h"
#include "providers/mystationsproviders.h"
#include "providers/radioproviders.h"
#include "screens/placescreen.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailheader.h"
#include "screens/stationeditscreen.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

StationDetailScreen::StationDetailScreen(ServiceRegistry &registry, const RadioStation &station,
                                         const QList<RadioStation> &queue, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_station(station), m_queue(queue),
      m_watcher(new RegistryWatcher(registry, this))
{
    // The user's own copy, from their list, so that an edit shows at once.
    if (const auto own = registry.owner(myStationsProvider)->ownStation(m_station.stationuuid))
        m_station = *own;
    // From here on the station may be the user's copy, so the title, the own-station test and the
    // header all agree on it.
    setObjectName(QStringLiteral("StationDetailScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    m_title = new PlaceTitle(m_station.name, QString());
    titleBar->addBesideTitle(m_title);
    addBackNavigation(this, titleBar);
    // Own stations can be edited and deleted here; catalogue stations get the administrator's editor once it exists.
    if (m_station.version) {
        m_edit = new NeuIconButton(QStringLiteral("edit"), QStringLiteral("Edit"));
        m_edit->setObjectName(QStringLiteral("editStation"));
        titleBar->addAction(m_edit);
        m_delete = new NeuIconButton(QStringLiteral("delete"), QStringLiteral("Delete"));
        m_delete->setObjectName(QStringLiteral("deleteStation"));
        titleBar->addAction(m_delete);
        // The station is read at the click, so the editor opens with the latest copy taken over by
        // showOwnCopy().
        connect(m_edit, &QAbstractButton::clicked, this, [this]() {
            if (Navigator *navigator = Navigator::of(this))
                navigator->push(new StationEditScreen(m_registry, m_station));
        });
        connect(m_delete, &QAbstractButton::clicked, this, &StationDetailScreen::confirmDelete);
    }
    layout->addWidget(titleBar);

    // The list has to exist before buildHeader(), which puts the header into it.
    m_list = stationPagesView(registry, similarStationsProvider(m_station.stationuuid), {}, this);
    m_list->setObjectName(QStringLiteral("similarStations"));
    m_list->setEmptyMessage(QStringLiteral("No similar stations found"));
    buildHeader();
    layout->addWidget(m_list, 1);
    layout->addWidget(new PlayerBar(registry, this));
    // The states passed in are ignored, because showOwnCopy() looks the station up in the list
    // again.
    m_watcher->listen(myStationsProvider, [this](const AsyncState<QList<RadioStation>> &,
                                                 const AsyncState<QList<RadioStation>> &) { showOwnCopy(); });
}

// Used for the first header and for each replacement. A new header means a new play button, so the
// signals are connected and the focus proxy is set again each time.
void StationDetailScreen::buildHeader()
{
    m_header = new StationDetailHeader(m_registry, m_station, m_queue);
    connect(m_header, &StationDetailHeader::placeActivated, this,
            [this]() { PlaceScreen::openFor(m_registry, this, m_station); });
    connect(m_header, &StationDetailHeader::tagActivated, this, &StationDetailScreen::openTag);
    m_list->setHeader(m_header);
    setFocusProxy(m_header->playButton());
}

void StationDetailScreen::showOwnCopy()
{
    // A station missing from the list, for instance once it is deleted, leaves the page as it was.
    // Comparing the JSON text avoids a rebuild when the list changed because of some other
    // station; a rebuild would replace the header and its play button.
    const auto own = m_registry.owner(myStationsProvider)->ownStation(m_station.stationuuid);
    if (!own || own->toJsonText() == m_station.toJsonText())
        return;
    // The station is replaced before buildHeader(), which reads it. The queue and the list of
    // similar stations stay as they were.
    m_station = *own;
    m_title->setTitle(m_station.name);
    buildHeader();
}

void StationDetailScreen::confirmDelete()
{
    QDialog *dialog = openConfirmDialog(this, ConfirmDialogTexts{QStringLiteral("Delete Station"),
                                                                 QStringLiteral("Remove \"%1\"?").arg(m_station.name),
                                                                 QStringLiteral("Delete"),
                                                                 QStringLiteral("deleteStationDialog"),
                                                                 QStringLiteral("deleteStationConfirm"),
                                                                 QStringLiteral("deleteStationCancel"),
                                                                 {},
                                                                 true});
    // Accepting the dialog starts the removal. The returned task is dropped, but a QCoro coroutine
    // starts at once and runs on without it. With the screen as context, a dialog that outlives it
    // calls nothing.
    connect(dialog, &QDialog::accepted, this, [this]() { removeStation(); });
}

QCoro::Task<> StationDetailScreen::removeStation()
{
    // The page can be closed while the removal is under way. The guard is taken before the first
    // wait, and after it the code goes through the guard before it uses the screen.
    const QPointer<StationDetailScreen> self(this);
    auto notifier = m_registry.owner(myStationsProvider);
    try {
        QCoro::Task<> removing = notifier->remove(m_station.stationuuid);
        co_await std::move(removing);
    } catch (...) {
        // The station is still there: the screen stays, and says why.
        if (self)
            if (Messenger *messenger = Messenger::of(self))
                messenger->showSnackBar(userTextOf(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The user may have opened another page on top in the meantime, and popping then would close
    // that one instead.
    if (Navigator *navigator = Navigator::of(self); navigator && navigator->top() == self)
        navigator->pop();
}

// The tag serves both as the page title and as the key of the station list.
void StationDetailScreen::openTag(const QString &tag)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new StationCollectionScreen(m_registry, tag, stationsByTagProvider(tag)));
}

// Without a navigator around `from` nothing happens, and no page is created.
void openStationDetail(ServiceRegistry &registry, QWidget *from, const RadioStation &station,
                       const QList<RadioStation> &queue)
{
    if (Navigator *navigator = Navigator::of(from))
        navigator->push(new StationDetailScreen(registry, station, queue));
}

void openDetailFromRows(ServiceRegistry &registry, StationTile *tile, QWidget *from)
{
    // The tile keeps this callback, so the registry, held by plain address, has to outlive it. The
    // widget is held by a guarded pointer, and once it is gone a click on a row does nothing.
    tile->setOpenDetail([registry = &registry, from = QPointer<QWidget>(from)](const RadioStation &station,
                                                                               const QList<RadioStation> &queue) {
        if (from)
            openStationDetail(*registry, from, station, queue);
    });
}

} // namespace mirelune
