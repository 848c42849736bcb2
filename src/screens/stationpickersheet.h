#pragma once

#include "models/radiostation.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QStandardItemModel;

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;

// The content of the sheet that lets a feature choose a station: the user's own stations, then the top-voted ones
// they do not already have. Choosing a row (click or Enter) emits `stationChosen`.
class StationPickerSheet final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationPickerSheet)
public:
    explicit StationPickerSheet(ServiceRegistry &registry, QWidget *parent = nullptr);

    // What the sheet lists: the own stations, and the top-voted stations that are not among them (by
    // `stationuuid`), in order.
    struct Sections {
        QList<RadioStation> own;
        QList<RadioStation> topVoted;
        bool isEmpty() const { return own.isEmpty() && topVoted.isEmpty(); }
    };
    static Sections sectionsFor(const QList<RadioStation> &own, const QList<RadioStation> &topVoted);

    QListView *list() const { return m_list; }
    QLabel *message() const { return m_message; }

Q_SIGNALS:
    void stationChosen(const RadioStation &station);

private:
    void showSections(const Sections &sections);
    void choose(const QModelIndex &index);

    RegistryWatcher *m_watcher;
    QListView *m_list;
    QStandardItemModel *m_model;
    QLabel *m_message;
    QList<RadioStation> m_own;
    QList<RadioStation> m_topVoted;
    bool m_chosen = false;
};

// Opens the station picker as a bottom sheet over the window of `parent` and yields the chosen station, or none when
// the sheet is closed without a choice.
QCoro::Task<std::optional<RadioStation>> showStationPicker(ServiceRegistry &registry, QWidget *parent);

} // namespace mirelune
