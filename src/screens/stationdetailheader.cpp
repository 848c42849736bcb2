/*
 * Lays out the facts of one station and keeps its play button in step with the player. The
 * constructor builds the widgets from a copy of the station, and parts without data are left out.
 * After that the play state, the theme-coloured icons and the shortened place text are what
 * changes. Player updates store the current station id and status, from which showPlayState()
 * draws the button and togglePlay() chooses between play and stop. An edited station needs a new
 * header, since nothing here replaces the copy.
 */
#include "screens/stationdetailheader.h"

#include "components/busyring.h"
#include "components/iconpainter.h"
#include "components/iconview.h"
#include "components/stationfavicon.h"
#include "components/stationtagchips.h"
#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kFaviconSize = 72;

QLabel *textLabel(const QString &text, const QString &objectName, NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    setNeuTextRole(label, role);
    return label;
}

// Wrapping text that never asks for more width than the page has; an unbroken long word is cut instead.
void wrapWithinWidth(QLabel *label)
{
    label->setWordWrap(true);
    // Ignored lets the layout disregard the label's width hint. The new policy replaces the one
    // that word wrapping set up, so height-for-width has to be switched on again for wrapped lines
    // to get their height.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}

} // namespace

StationDetailHeader::StationDetailHeader(ServiceRegistry &registry, const RadioStation &station,
                                         const QList<RadioStation> &queue, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_station(station), m_queue(queue),
      m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("stationDetailHeader"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(12);

    auto *top = new QHBoxLayout();
    top->setSpacing(16);
    auto *favicon = new StationFavicon(registry, kFaviconSize, this);
    favicon->setObjectName(QStringLiteral("detailFavicon"));
    favicon->setUrl(station.favicon);
    top->addWidget(favicon, 0, Qt::AlignTop);
    // The facts have a widget of their own because elidePlace() measures its width to know how
    // much room the place has.
    m_facts = new QWidget(this);
    auto *facts = new QVBoxLayout(m_facts);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(4);
    auto *name = textLabel(station.name, QStringLiteral("detailName"), NeuTextRole::heading, m_facts);
    wrapWithinWidth(name);
    facts->addWidget(name);
    // A station with a version is treated as the user's own.
    if (station.version) {
        auto *own = new QHBoxLayout();
        own->setSpacing(4);
        m_ownMark = new IconView(QStringLiteral("person"), 16, m_facts);
        own->addWidget(m_ownMark);
        own->addWidget(
            textLabel(QStringLiteral("Your station"), QStringLiteral("detailOwn"), NeuTextRole::label, m_facts));
        own->addStretch(1);
        facts->addLayout(own);
    }
    // Without a place no button is made and m_place stays null, which elidePlace() and users of
    // placeLink() have to allow for.
    if (!station.placeLabel().isEmpty()) {
        m_place = new QPushButton(station.placeLabel(), m_facts);
        m_place->setObjectName(QStringLiteral("detailPlace"));
        m_place->setProperty("neuVariant", QStringLiteral("text"));
        // Small underlined type with no room around it, so it lines up with the text above; the focus outline stays.
        setNeuTextRole(m_place, NeuTextRole::bodySmall);
        m_place->setStyleSheet(
            QStringLiteral("text-decoration: underline; padding: 0px 2px; margin-left: -4px; text-align: left;"));
        m_place->setCursor(Qt::PointingHandCursor);
        // The visible text may be shortened later, so the tooltip and the accessible name carry
        // the full place.
        m_place->setToolTip(station.placeLabel());
        m_place->setAccessibleName(station.placeLabel());
        // Enter opens the place as Space does.
        m_place->setAutoDefault(true);
        // A minimum of 1 lets the button become narrower than its text; otherwise a long place
        // would hold the column wide. The Maximum policy stops it from growing past its text, so
        // the empty space beside it is not clickable.
        m_place->setMinimumWidth(1);
        m_place->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(m_place, &QPushButton::clicked, this, &StationDetailHeader::placeActivated);
        facts->addWidget(m_place, 0, Qt::AlignLeft);
    }
    const QString info = infoLine(station);
    if (!info.isEmpty()) {
        auto *infoLabel = textLabel(info, QStringLiteral("detailInfo"), NeuTextRole::bodySmall, m_facts);
        wrapWithinWidth(infoLabel);
        facts->addWidget(infoLabel);
    }
    facts->addStretch(1);
    top->addWidget(m_facts, 1);
    layout->addLayout(top);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(8);
    m_play = new QPushButton(this);
    m_play->setObjectName(QStringLiteral("detailPlayButton"));
    m_play->setIconSize(QSize(22, 22));
    m_play->setAutoDefault(true);
    m_play->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_busy = new BusyRing(20, m_play);
    // The ring sits in a layout inside the button, centred on it. showPlayState() empties the
    // button's text and icon while the ring is visible, so they do not overlap.
    auto *busyLayout = new QHBoxLayout(m_play);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    m_busy->hide();
    connect(m_play, &QPushButton::clicked, this, &StationDetailHeader::togglePlay);
    actions->addWidget(m_play, 1);
    // An outlined "Schedule" button follows here for signed-in users once scheduled recordings exist.
    layout->addLayout(actions);

    const QStringList tags = station.tagList();
    if (!tags.isEmpty()) {
        auto *chips = new StationTagChips(this);
        chips->setObjectName(QStringLiteral("detailTags"));
        chips->setRowAlignment(Qt::AlignLeft);
        chips->setTags(tags);
        connect(chips, &StationTagChips::tagActivated, this, &StationDetailHeader::tagActivated);
        layout->addWidget(chips);
    }
    if (!station.description.isEmpty()) {
        auto *description =
            textLabel(station.description, QStringLiteral("detailDescription"), NeuTextRole::body, this);
        wrapWithinWidth(description);
        // Plain text shows any markup in a description literally, where a label's default would
        // render text that looks like rich text.
        description->setTextFormat(Qt::PlainText);
        layout->addWidget(description);
    }

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addSpacing(4);
    layout->addWidget(divider);
    layout->addWidget(textLabel(QStringLiteral("More like this"), QStringLiteral("detailMoreLikeThis"),
                                NeuTextRole::titleMedium, this));

    // The player state is reduced to the station id and the status, the two values the button
    // depends on. With no station the id is an empty string.
    m_watcher->watch(
        audioPlayerProvider,
        [](const PlayerState &s) { return std::make_pair(s.station ? s.station->stationuuid : QString(), s.status); },
        [this](const std::pair<QString, PlayStatus> &now) {
            m_currentUuid = now.first;
            m_status = now.second;
            showPlayState();
        });
}

// A bitrate of 128 with codec "MP3" gives "128 kbps · MP3"; a bitrate of 0 gives "MP3" alone. With
// neither known the result is empty, and the constructor then adds no label.
QString StationDetailHeader::infoLine(const RadioStation &station)
{
    QStringList parts;
    if (station.bitrate > 0)
        parts << QString::number(station.bitrate) + QStringLiteral(" kbps");
    if (!station.codec.isEmpty())
        parts << station.codec;
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The state is worked out from the stored id and status by the same function that showPlayState()
// uses, so a click does what the button shows. Another station playing counts as idle here, and
// the click then plays this one.
void StationDetailHeader::togglePlay()
{
    auto player = m_registry.owner(audioPlayerProvider);
    // Starting counts as playing, as on the station's row: the button stops it.
    if (StationTile::playStateOf(m_currentUuid, m_status, m_station.stationuuid) != StationTile::PlayState::idle)
        player->stop();
    else
        player->play(m_station, m_queue);
}

// Idle shows "Play" and playing shows "Stop", both with an icon. Loading shows just the ring, so
// the accessible name and the tooltip have to say that a click stops it. Colours are read anew on
// each call, which is why theme changes can simply call this again.
void StationDetailHeader::showPlayState()
{
    const StationTile::PlayState state = StationTile::playStateOf(m_currentUuid, m_status, m_station.stationuuid);
    const NeuColors colors = NeuColors::of(this);
    const bool loading = state == StationTile::PlayState::loading;
    const bool playing = state == StationTile::PlayState::playing;
    m_busy->setColor(colors.tokens.onAccent);
    m_busy->setVisible(loading);
    m_play->setText(loading ? QString() : playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
    m_play->setIcon(loading ? QIcon()
                            : IconPainter::icon(playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"),
                                                colors.tokens.onAccent));
    m_play->setAccessibleName(playing || loading ? QStringLiteral("Stop") : QStringLiteral("Play"));
    m_play->setToolTip(loading ? QStringLiteral("Stop") : QString());
    // The mark exists just on the user's own stations.
    if (m_ownMark)
        m_ownMark->setColor(colors.tokens.accent);
}

// The test of m_play covers events that arrive before the constructor has made the button. A
// change of parent matters too, since the header is built without one and may take on other
// colours once it is placed in the list.
bool StationDetailHeader::event(QEvent *event)
{
    // The icons are drawn in theme colours, so a new theme redraws them.
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) && m_play)
        showPlayState();
    return QWidget::event(event);
}

void StationDetailHeader::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, then the place is fitted to the new width.
    QWidget::resizeEvent(event);
    elidePlace();
}

void StationDetailHeader::elidePlace()
{
    if (!m_place)
        return;
    // The button's own width follows its text, so the room is the column's.
    const int room = std::max(1, m_facts->width() - 8);
    // The text is cut from the full label, not from what the button shows now, so widening the
    // page brings the lost letters back. A column of 200 pixels leaves 192 for the text; one
    // narrower than 9 still gives a room of 1 rather than zero or less.
    m_place->setText(m_place->fontMetrics().elidedText(m_station.placeLabel(), Qt::ElideRight, room));
}

} // namespace mirelune
