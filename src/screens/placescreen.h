#pragma once

#include "models/placeref.h"

#include <QWidget>

#include <optional>

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;
struct PlaceNode;
struct RadioStation;

// A country, region or city: a country or region with several children shows its place tree, anything else the
// list of its stations. `trail` names the enclosing places, innermost first.
class PlaceScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceScreen)
public:
    PlaceScreen(ServiceRegistry &registry, const PlaceRef &place, const std::optional<QString> &title,
                const QStringList &trail, QWidget *parent = nullptr);

    // The place a station belongs to, with its title and trail; none when its country code is unusable.
    struct Target {
        PlaceRef place;
        QString title;
        QStringList trail;
    };
    static std::optional<Target> targetFor(const RadioStation &station);
    // Opens the station's own place on the navigator of `from`.
    static void openFor(ServiceRegistry &registry, QWidget *from, const RadioStation &station);

    // Whether a node is shown as a tree rather than as one station list.
    static bool showsTree(const PlaceNode &node);

    QWidget *page() const { return m_page; }

private:
    void show(QWidget *page);
    QWidget *titledPage(const QString &title, QWidget *body);

    ServiceRegistry &m_registry;
    PlaceRef m_place;
    std::optional<QString> m_title;
    QStringList m_trail;
    RegistryWatcher *m_watcher = nullptr;
    QWidget *m_page = nullptr;
};

} // namespace mirelune
