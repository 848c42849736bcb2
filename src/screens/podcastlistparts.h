#pragma once

#include "components/podcastrow.h"
#include "models/podcast.h"

#include <QList>
#include <QMargins>
#include <QString>

#include <functional>

class QAbstractItemView;
class QLabel;
class QWidget;

namespace mirelune {

class FixedRowsView;
class ServiceRegistry;

// Pieces the podcast screens share.

// A section heading of the podcast lists (16-point bold), with room around it as the lists need it.
QLabel *podcastHeading(const QString &text, const QString &objectName, QWidget *parent = nullptr,
                       const QMargins &padding = QMargins(16, 16, 16, 6));

// A short list of shows shown whole (subscriptions, trending, discovery results). `add` is used by discovery rows.
FixedRowsView *podcastRowList(ServiceRegistry &registry, PodcastRow::Kind kind, const QList<Podcast> &podcasts,
                              std::function<void(const Podcast &)> open, std::function<void(const Podcast &)> add,
                              QWidget *parent = nullptr);

// The shows of `shows` whose feed is not among the feeds of `known`, in order.
QList<Podcast> withoutFeedsOf(const QList<Podcast> &shows, const QList<Podcast> &known);

// Lays `view` out again whenever `component`, one of the widgets in its rows, changes its size hint, so the row
// follows what the component shows.
void relayoutOnSizeChange(QWidget *component, QAbstractItemView *view);

} // namespace mirelune
