/*
 * Lists the user's own stations behind a text filter, with a page for each other state: signed
 * out, loading, error, no stations, no matches. Reports from myStationsProvider go through
 * apply(), which keeps the full list in m_all; applyFilter() then derives m_shown and the model
 * rows from it and picks the page to show. Typing in the filter runs only that second half,
 * without another load. The sign-in watch starts with the first show and queues a load whenever it
 * reports a signed-in user.
 */
#include "screens/mystationsbody.h"

#include "components/listfilterfield.h"
#include "components/statepages.h"
#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/mystationsproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/stationdetailscreen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kMessageTop = 120;
}

MyStationsBody::MyStationsBody(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_faces(new QStackedWidget(this)),
      m_signedOut(new QLabel(QStringLiteral("Log in to manage your custom stations."), m_faces)),
      m_signedInPage(new QWidget(m_faces)),
      m_filter(new ListFilterField(QStringLiteral("Filter your stations…"), m_signedInPage)),
      m_state(new StatePages(m_signedInPage)), m_topMessagePage(new QWidget()), m_topMessage(new QLabel()),
      m_list(new QListView()), m_model(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("MyStationsBody"));
    setProperty("neuPage", true);
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_faces);

    m_signedOut->setObjectName(QStringLiteral("myStationsSignedOut"));
    m_signedOut->setAlignment(Qt::AlignCenter);
    m_signedOut->setWordWrap(true);
    m_signedOut->setContentsMargins(24, 24, 24, 24);
    m_faces->addWidget(m_signedOut);
    m_faces->addWidget(m_signedInPage);

    auto *page = new QVBoxLayout(m_signedInPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto *filterRow = new QVBoxLayout();
    filterRow->setContentsMargins(16, 12, 16, 8);
    filterRow->addWidget(m_filter);
    m_filter->setObjectName(QStringLiteral("myStationsFilter"));
    page->addLayout(filterRow);
    page->addWidget(m_state, 1);

    m_list->setObjectName(QStringLiteral("myStationsList"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    auto *tile = new StationTile(registry, m_list);
    // The tile gets a function, not a list, so each call returns m_shown as it stands then, after
    // any later filtering.
    tile->setQueue([this]() { return m_shown; });
    openDetailFromRows(registry, tile, this);
    m_list->setItemDelegate(tile);
    m_list->setModel(m_model);
    m_state->setContent(m_list);

    // "Nothing yet" and "No matches" sit a little below the top, where the eye is after filtering.
    m_topMessage->setObjectName(QStringLiteral("myStationsMessage"));
    m_topMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_topMessage->setWordWrap(true);
    auto *topLayout = new QVBoxLayout(m_topMessagePage);
    topLayout->setContentsMargins(24, kMessageTop, 24, 24);
    topLayout->addWidget(m_topMessage);
    topLayout->addStretch();
    // The message page becomes one more page of m_state, which is what lets showTopMessage()
    // select it and messageText() recognise it.
    m_state->addWidget(m_topMessagePage);

    connect(m_filter, &ListFilterField::changed, this, [this]() { applyFilter(); });
    m_watcher->watch(myStationsProvider, [this](const AsyncState<QList<RadioStation>> &state) { apply(state); });
}

bool MyStationsBody::matches(const RadioStation &station, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    const QString needle = filter.toLower();
    // One field containing the text is enough. The filter "Jazz" becomes "jazz" and matches the
    // tags "Smooth Jazz,Blues", while "jazz " with a trailing space does not match them.
    for (const QString *field : {&station.name, &station.tags, &station.country, &station.url})
        if (field->toLower().contains(needle))
            return true;
    return false;
}

void MyStationsBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the tab returns to view. Without this flag every return would
    // add another sign-in watch, and one sign-in would then load the list several times.
    if (m_listening)
        return;
    m_listening = true;
    // Each time the user is signed in, the list loads, after the change that signed them in has settled.
    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        // Stored before the load is queued because reload() reads it when it runs: a sign-out in
        // between turns the queued call into a no-op.
        m_signedIn = signedIn;
        m_faces->setCurrentWidget(signedIn ? m_signedInPage : static_cast<QWidget *>(m_signedOut));
        if (signedIn)
            QTimer::singleShot(0, this, [this]() { reload(); });
    });
}

void MyStationsBody::keyPressEvent(QKeyEvent *event)
{
    // F5 is tested by itself as well, since the platform's refresh shortcut may be another key.
    // Returning without the base call leaves the event accepted, so it does not travel on to the
    // parent.
    if (event->key() == Qt::Key_F5 || event->matches(QKeySequence::Refresh)) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Does nothing while signed out. It hands nothing back: the rows change only when the watch on
// myStationsProvider calls apply().
void MyStationsBody::reload()
{
    if (m_signedIn)
        m_registry.owner(myStationsProvider)->load();
}

void MyStationsBody::apply(const AsyncState<QList<RadioStation>> &state)
{
    if (state.isLoading()) {
        // m_all still holds the last loaded list here, so the filter stays in place during a
        // reload and is hidden during a first load.
        m_filter->setVisible(!m_all.isEmpty());
        m_state->showLoading();
        return;
    }
    if (state.hasError()) {
        m_filter->hide();
        m_state->showMessage(QStringLiteral("Error: ") + state.errorMessage());
        return;
    }
    // Read only after the loading and error cases have returned, so an error leaves the previous
    // m_all untouched.
    m_all = state.requireValue();
    m_filter->setVisible(!m_all.isEmpty());
    applyFilter();
}

void MyStationsBody::applyFilter()
{
    // Tested before the filter, so that an empty list gives the hint to add a station even when
    // text is left in the field, and not "No matches".
    if (m_all.isEmpty()) {
        m_shown.clear();
        m_model->clear();
        showTopMessage(QStringLiteral("No custom stations yet.\nTap + to add one."));
        return;
    }
    m_shown.clear();
    // std::as_const keeps the loop from detaching the implicitly shared list, which could copy it
    // for nothing.
    for (const RadioStation &station : std::as_const(m_all))
        if (matches(station, m_filter->text()))
            m_shown << station;
    // Rows are rebuilt in the order of m_shown, so row n is always m_shown[n].
    m_model->clear();
    for (const RadioStation &station : std::as_const(m_shown)) {
        auto *item = new QStandardItem(station.name);
        item->setData(StationTile::data(station, StationTile::kStationRole), StationTile::kStationRole);
        m_model->appendRow(item);
    }
    if (m_shown.isEmpty())
        showTopMessage(QStringLiteral("No matches"));
    else
        m_state->showContent();
}

void MyStationsBody::showTopMessage(const QString &text)
{
    m_topMessage->setText(text);
    m_state->setCurrentWidget(m_topMessagePage);
}

QString MyStationsBody::messageText() const
{
    // The outer stack is checked first: m_state keeps its own current page while the signed-out
    // face covers it, and that text is not on screen.
    if (m_faces->currentWidget() == m_signedOut)
        return m_signedOut->text();
    if (m_state->currentWidget() == m_topMessagePage)
        return m_topMessage->text();
    if (m_state->currentWidget() == m_state->message())
        return m_state->message()->text();
    return {};
}

} // namespace mirelune
