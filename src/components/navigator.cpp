/*
 * Keeps a stack of pages in which index 0 is the home page and the highest index is the page
 * shown. Pushing appends, and every removal after setup goes through remove(), which announces the
 * page, takes it out and lets showTop() pick the new top and its focus. setHome() must run before
 * pages are pushed, because whatever sits at index 0 cannot be popped.
 */
#include "components/navigator.h"

#include <QKeySequence>
#include <QShortcut>

namespace mirelune {

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    // Alt+Left goes back like in a browser; Esc is left to the page, which may close a field or a dialog first.
    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &Navigator::pop);
}

void Navigator::setHome(QWidget *home)
{
    // Replacing the home page drops the whole stack without emitting pageRemoved for the old
    // pages.
    while (count() > 0) {
        QWidget *w = widget(0);
        removeWidget(w);
        w->deleteLater();
    }
    addWidget(home);
    setCurrentWidget(home);
}

void Navigator::setRoutes(QStringList names, RouteBuilder builder)
{
    m_routeNames = std::move(names);
    m_routes = std::move(builder);
}

QWidget *Navigator::pushNamed(const QString &name)
{
    if (!m_routes)
        return nullptr;
    QWidget *page = m_routes(name);
    if (page)
        push(page);
    return page;
}

void Navigator::push(QWidget *page)
{
    addWidget(page);
    showTop();
    Q_EMIT pagePushed(page);
}

void Navigator::pop()
{
    if (count() > 1)
        remove(widget(count() - 1));
}

void Navigator::popToFirst()
{
    while (count() > 1)
        remove(widget(count() - 1));
}

void Navigator::remove(QWidget *page)
{
    // An index of 0 is the home page and -1 is a page not in this stack, so both are refused.
    if (!page || indexOf(page) <= 0)
        return;
    Q_EMIT pageRemoved(page);
    removeWidget(page);
    page->hide();
    // Deletion waits for the event loop, so a page can close itself from one of its own slots.
    page->deleteLater();
    showTop();
}

void Navigator::showTop()
{
    QWidget *page = widget(count() - 1);
    setCurrentWidget(page);
    // Keyboard focus moves into the page now shown instead of staying on a widget that was hidden.
    if (page->focusProxy() || page->focusPolicy() != Qt::NoFocus) {
        page->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The focus chain is circular, so the walk ends on returning to the page or leaving its
    // subtree.
    for (QWidget *w = page->nextInFocusChain(); w && w != page && page->isAncestorOf(w); w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(const_cast<QWidget *>(w)))
            return nav;
    }
    return nullptr;
}

} // namespace mirelune
