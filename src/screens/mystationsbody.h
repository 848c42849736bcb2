#pragma once

#include "models/radiostation.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListView;
class QStackedWidget;
class QStandardItemModel;

namespace mirelune {

class ListFilterField;
class RegistryWatcher;
class ServiceRegistry;
class StatePages;
class StationTile;
template <class T> class AsyncState;

// The home screen's tab of the user's own stations: a filter over the list, each a station row; a sign-in hint
// when signed out. F5 reloads.
class MyStationsBody final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyStationsBody)
public:
    explicit MyStationsBody(ServiceRegistry &registry, QWidget *parent = nullptr);

    // Whether a station matches the filter: the lower-cased filter (not trimmed) within the lower-cased name,
    // tags, country or stream URL; an empty filter matches every station.
    static bool matches(const RadioStation &station, const QString &filter);

    ListFilterField *filterField() const { return m_filter; }
    QListView *list() const { return m_list; }
    // The stations shown now (the filtered list, which is also what the rows skip through).
    QList<RadioStation> shown() const { return m_shown; }
    // The text on screen in place of the list, empty while the list shows.
    QString messageText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void apply(const AsyncState<QList<RadioStation>> &state);
    void applyFilter();
    void reload();
    void showTopMessage(const QString &text);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    bool m_listening = false;
    bool m_signedIn = false;
    QStackedWidget *m_faces;
    QLabel *m_signedOut;
    QWidget *m_signedInPage;
    ListFilterField *m_filter;
    StatePages *m_state;
    QWidget *m_topMessagePage;
    QLabel *m_topMessage;
    QListView *m_list;
    QStandardItemModel *m_model;
    QList<RadioStation> m_all;
    QList<RadioStation> m_shown;
};

} // namespace mirelune
