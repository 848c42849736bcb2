/*
 * Declares the browse page, whose tabs, page stack and bookkeeping share one index per section.
 */
#pragma once

#include "models/browsesection.h"

#include <QWidget>

#include <vector>

class QStackedWidget;

namespace mirelune {

class NeuTabBar;
class RegistryWatcher;
class ServiceRegistry;

// The browse tab: one tab per configured browse section.
class BrowseScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowseScreen)
public:
    explicit BrowseScreen(ServiceRegistry &registry, QWidget *parent = nullptr);

    static QString sectionLabel(const BrowseSection &section);

    NeuTabBar *tabBar() const { return m_tabBar; }
    QStackedWidget *pages() const { return m_pages; }

private:
    void showSections(const QList<BrowseSection> &sections);
    QWidget *sectionPage(const BrowseSection &section);
    void showSection(int index);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    NeuTabBar *m_tabBar;
    QStackedWidget *m_pages;
    // The sections shown, after filtering, in tab order.
    QList<BrowseSection> m_sections;
    // One flag per section: true once its placeholder has been replaced by the real page.
    std::vector<bool> m_built;
    // The ids of the shown sections joined by "|"; an equal key means that nothing is rebuilt.
    QString m_key;
};

} // namespace mirelune
