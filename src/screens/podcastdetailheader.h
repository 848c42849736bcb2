#pragma once

#include "models/podcast.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mirelune {

class PodcastArt;
class ServiceRegistry;

// The top of a show's page and of a feed preview: the artwork, the title, the author and the number of episodes,
// then a slot for the page's button, then the description.
class PodcastDetailHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastDetailHeader)
public:
    PodcastDetailHeader(ServiceRegistry &registry, const Podcast &podcast, QWidget *parent = nullptr);

    // Shows another record of the show (a preview's, once loaded) in place, keeping the button and its focus.
    void setPodcast(const Podcast &podcast);
    // Placed between the facts and the description; null removes it.
    void setAction(QWidget *action);
    // "Episodes" and a divider above it, for pages whose episodes follow.
    void addEpisodesHeading();

    static QString episodesText(qint64 count);

private:
    PodcastArt *m_art;
    QLabel *m_title;
    QLabel *m_author;
    QLabel *m_count;
    QLabel *m_description;
    QVBoxLayout *m_actionSlot;
    QVBoxLayout *m_layout;
};

} // namespace mirelune
