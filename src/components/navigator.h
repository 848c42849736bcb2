#pragma once

#include <QStackedWidget>

#include <functional>

namespace mirelune {

// The root navigator: the home page first, full-window pages pushed above it by name or directly. A pushed page
// is deleted when it is removed.
class Navigator final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)
public:
    // Builds the page of a route name, or null when the name names no route.
    using RouteBuilder = std::function<QWidget *(const QString &name)>;

    explicit Navigator(QWidget *parent = nullptr);

    void setHome(QWidget *home);
    // The route names the builder knows, and the builder.
    void setRoutes(QStringList names, RouteBuilder builder);
    bool hasRoute(const QString &name) const { return m_routeNames.contains(name); }

    // The page pushed, or null when the name produced no route.
    QWidget *pushNamed(const QString &name);
    void push(QWidget *page);
    // Removes the top page; the home page stays.
    void pop();
    // Back to the home page.
    void popToFirst();
    // Removes one page wherever it is in the stack.
    void remove(QWidget *page);

    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }

    // The navigator a widget is shown in (also from a dialog whose parent is inside it), or null.
    static Navigator *of(const QWidget *widget);

Q_SIGNALS:
    void pagePushed(QWidget *page);
    // Emitted before the page is deleted.
    void pageRemoved(QWidget *page);

private:
    void showTop();

    QStringList m_routeNames;
    RouteBuilder m_routes;
};

} // namespace mirelune
