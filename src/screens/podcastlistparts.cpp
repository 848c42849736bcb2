/*
 * Supplies helpers for podcast screens: a styled heading, a ready-wired list of shows, a filter
 * that removes shows by feed address, and a watch that keeps an item view's layout in step with a
 * widget inside it. The watch is an event filter that waits for the event loop before it measures,
 * so a burst of changes costs one check. The other helpers keep no state between calls.
 */
#include "screens/podcastlistparts.h"

#include "components/fixedrowsview.h"
#include "theme/neutype.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QSet>

namespace mirelune {

namespace {

// Watches a row's component for layout changes and asks its view for a new layout, once per turn of the loop.
class SizeWatch final : public QObject {
public:
    // Made a child of the component, so it lives exactly as long as the widget it measures and
    // needs no other owner. The view is held weakly because it may go first.
    SizeWatch(QWidget *component, QAbstractItemView *view)
        : QObject(component), m_component(component), m_view(view), m_height(component->sizeHint().height())
    {
        component->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // One change of content can send several layout requests; the flag lets the first queue a
        // check and the others pass.
        if (watched == m_component && event->type() == QEvent::LayoutRequest && !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    m_queued = false;
                    const int height = m_component->sizeHint().height();
                    // Only a different height leads to a new layout: from 200 to 200 nothing
                    // happens, from 200 to 240 the view lays out once. The new height is stored
                    // before the layout, so requests caused by the layout itself find nothing
                    // changed.
                    if (height != m_height && m_view) {
                        m_height = height;
                        m_view->doItemsLayout();
                    }
                },
                Qt::QueuedConnection);
        }
        // The event is only observed; the component still has to handle it.
        return false;
    }

private:
    QWidget *m_component;
    QPointer<QAbstractItemView> m_view;
    int m_height;
    bool m_queued = false;
};

} // namespace

QLabel *podcastHeading(const QString &text, const QString &objectName, QWidget *parent, const QMargins &padding)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Padding from the style sheet: contents margins set in code do not survive every re-polish of a label.
    setNeuTextRole(label, NeuTextRole::titleMedium);
    // Style sheets order the sides top, right, bottom, left, while QMargins takes left, top,
    // right, bottom. QMargins(16, 16, 16, 6) therefore becomes "16px 16px 6px 16px".
    label->setStyleSheet(QStringLiteral("padding: %1px %2px %3px %4px;")
                             .arg(padding.top())
                             .arg(padding.right())
                             .arg(padding.bottom())
                             .arg(padding.left()));
    // Padding is all the room there is: no indent of the label's own on top of it.
    label->setIndent(0);
    return label;
}

FixedRowsView *podcastRowList(ServiceRegistry &registry, PodcastRow::Kind kind, const QList<Podcast> &podcasts,
                              std::function<void(const Podcast &)> open, std::function<void(const Podcast &)> add,
                              QWidget *parent)
{
    auto *view = new FixedRowsView(parent);
    auto *row = new PodcastRow(registry, view, kind);
    view->setItemDelegate(row);
    // The lambda keeps its own copy of the list, so the rows stay valid after the caller's list is
    // gone.
    view->setRows(static_cast<int>(podcasts.size()),
                  [podcasts](int i, int role) { return PodcastRow::data(podcasts.at(i), role); });
    // Either callback may be empty; it is then left unconnected, as calling an empty std::function
    // would throw.
    if (open)
        QObject::connect(row, &PodcastRow::openRequested, view, open);
    if (add)
        QObject::connect(row, &PodcastRow::addRequested, view, add);
    return view;
}

// Addresses are compared as exact strings. With known feeds {A}, shows with feeds A, B and none
// give B and none: a show without an address cannot be matched, so it stays. Repeats within the
// shows themselves are kept too.
QList<Podcast> withoutFeedsOf(const QList<Podcast> &shows, const QList<Podcast> &known)
{
    QSet<QString> feeds;
    for (const Podcast &p : known)
        if (!p.feedUrl.isEmpty())
            feeds.insert(p.feedUrl);
    QList<Podcast> kept;
    for (const Podcast &p : shows)
        if (p.feedUrl.isEmpty() || !feeds.contains(p.feedUrl))
            kept << p;
    return kept;
}

void relayoutOnSizeChange(QWidget *component, QAbstractItemView *view)
{
    new SizeWatch(component, view);
}

} // namespace mirelune
