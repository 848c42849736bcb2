/*
 * Shows the type scale, two lists of sample rows and a generated waveform on one page, all from
 * data made here. Small builders turn literals into podcasts and episodes, and the list functions
 * hand these to the row delegates through callbacks. sampleWaveform() is public and static, so the
 * same signal can be had without building the page. Nothing depends on the clock or on random
 * state, which keeps the content repeatable.
 */
#include "components/neukitgallery.h"

#include "components/episoderow.h"
#include "components/fixedrowsview.h"
#include "components/playback/waveformview.h"
#include "components/podcastrow.h"
#include "theme/neutype.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace mirelune {

namespace {

constexpr double kSampleSeconds = 180;
constexpr int kPeaksPerSecond = 100;

QLabel *text(const QString &content, NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    setNeuTextRole(label, role);
    return label;
}

QString weightName(QFont::Weight weight)
{
    // The weight is shown as its number, for example 500 for QFont::Medium.
    return QString::number(int(weight));
}

// Builds a grid with one line per text role: the role's name drawn in its own style, then its
// pixel size and weight as a caption. It walks neuTextRoles(), so a role added there appears here
// without a change.
QWidget *typeScale(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("typeScale"));
    auto *grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int row = 0;
    for (NeuTextRole role : neuTextRoles()) {
        const NeuTextStyle style = neuTextStyle(role);
        auto *sample = text(neuTextRoleName(role), role, holder);
        // The role name in the object name lets a single sample be found, as long as role names
        // differ.
        sample->setObjectName(QStringLiteral("type-") + neuTextRoleName(role));
        grid->addWidget(sample, row, 0, Qt::AlignVCenter);
        grid->addWidget(text(QStringLiteral("%1 px · %2").arg(style.pixelSize).arg(weightName(style.weight)),
                             NeuTextRole::caption, holder),
                        row, 1, Qt::AlignVCenter | Qt::AlignRight);
        ++row;
    }
    return holder;
}

Podcast show(const QString &title, const QString &author, qint64 episodes)
{
    Podcast p;
    // The title doubles as the id, so two sample shows must not share a title.
    p.showId = title;
    p.title = title;
    p.author = author;
    p.episodeCount = episodes;
    return p;
}

PodcastEpisode episode(const QString &id, const QString &title, qint64 seconds, const QString &date)
{
    PodcastEpisode e;
    e.episodeId = id;
    e.title = title;
    e.durationSeconds = seconds;
    // The text must be in ISO form, since one that does not parse gives an invalid QDateTime. The
    // trailing Z makes it UTC.
    e.publishedAt = QDateTime::fromString(date, Qt::ISODate);
    return e;
}

FixedRowsView *podcastRows(QWidget *parent)
{
    auto *view = new FixedRowsView(parent);
    view->setObjectName(QStringLiteral("podcastRows"));
    // The image loader is an empty pointer, so the sample rows have nothing to fetch artwork with.
    view->setItemDelegate(new PodcastRow(std::shared_ptr<ImageLoader>(), view, PodcastRow::Kind::discovery));
    // The samples cover a plain show, a title too long for its row, and Greek text with an empty
    // author.
    const QList<Podcast> shows{
        show(QStringLiteral("The Long Wave"), QStringLiteral("Public Radio Collective"), 212),
        show(QStringLiteral("A show whose name goes on well past the room a row has for it, as some feeds do"),
             QStringLiteral("Someone"), 3),
        show(QStringLiteral("Νυχτερινή ραδιοφωνία — ιστορίες από το λιμάνι"), QString(), 48),
    };
    view->setRows(static_cast<int>(shows.size()),
                  [shows](int i, int role) { return PodcastRow::data(shows.at(i), role); });
    return view;
}

FixedRowsView *episodeRows(QWidget *parent)
{
    auto *view = new FixedRowsView(parent);
    view->setObjectName(QStringLiteral("episodeRows"));
    auto *rows = new EpisodeRow(view, EpisodeRow::Kind::playable);
    view->setItemDelegate(rows);
    const QList<PodcastEpisode> episodes{
        episode(QStringLiteral("playing"), QStringLiteral("Playing now: the night shift"), 3900,
                QStringLiteral("2026-06-01T06:00:00Z")),
        episode(QStringLiteral("half"), QStringLiteral("Half heard, with a title long enough to take a second line"),
                2520, QStringLiteral("2026-05-25T06:00:00Z")),
        episode(QStringLiteral("done"), QStringLiteral("Heard to the end"), 1800,
                QStringLiteral("2026-05-18T06:00:00Z")),
        episode(QStringLiteral("new"), QStringLiteral("Not played yet"), 600, QStringLiteral("2026-05-11T06:00:00Z")),
    };
    // Progress is matched to episodes by id, so these keys must repeat the ids above. The
    // half-heard episode has 1100 of its 2520 seconds, about 44 percent, and the one marked new
    // has no entry at all.
    QHash<QString, EpisodeProgress> progress;
    progress.insert(QStringLiteral("half"), EpisodeProgress{QStringLiteral("half"), 1100, 2520, false});
    progress.insert(QStringLiteral("done"), EpisodeProgress{QStringLiteral("done"), 1800, 1800, true});
    rows->setProgress(progress);
    rows->setPlayingEpisode(QStringLiteral("playing"));
    view->setRows(static_cast<int>(episodes.size()),
                  [episodes](int i, int role) { return EpisodeRow::data(episodes.at(i), role); });
    return view;
}

} // namespace

// Computes each peak from its time by multiplying a slow phrase curve, a faster syllable curve,
// some jitter and a fade, then adding a small floor. At t = 1 the phrase is about 1.07 and the
// syllable 0.74, so the peak lands between 0.60 and 0.74 depending on the jitter.
RecordingWaveform NeuKitGallery::sampleWaveform()
{
    RecordingWaveform waveform;
    // 180 seconds at 100 peaks each make 18000 peaks.
    const int count = int(kSampleSeconds) * kPeaksPerSecond;
    waveform.peaks.reserve(static_cast<size_t>(count));
    // The fixed start value makes the sequence repeat exactly, and the unsigned type makes its
    // overflow wrap in a defined way.
    quint32 noise = 12345;
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / kPeaksPerSecond;
        // Phrases of a few seconds with pauses between them, syllables within, and a quiet stretch in the middle.
        const double phrase = std::max(0.0, std::sin(t * 1.3) + 0.35 * std::sin(t * 0.31));
        const double syllable = 0.55 + 0.45 * std::abs(std::sin(t * 9.0));
        const double fade = t > 80 && t < 95 ? 0.15 : 1.0;
        noise = noise * 1664525u + 1013904223u;
        // The shift leaves 24 bits, so the quotient stays below 1 and the jitter runs from 0.8 to
        // just under 1.0.
        const double jitter = 0.8 + 0.2 * double(noise >> 8) / double(1u << 24);
        // The phrase can reach 1.35, which would take the product past 1, so the clamp is needed
        // at the loud end.
        waveform.peaks.push_back(float(std::clamp(0.03 + 0.9 * phrase * syllable * jitter * fade, 0.0, 1.0)));
    }
    waveform.durationSeconds = kSampleSeconds;
    return waveform;
}

NeuKitGallery::NeuKitGallery(QWidget *parent) : QWidget(parent)
{
    setProperty("neuPage", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);

    layout->addWidget(text(QStringLiteral("Type scale"), NeuTextRole::titleMedium, this));
    layout->addWidget(typeScale(this));
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("Rows"), NeuTextRole::titleMedium, this));
    layout->addWidget(podcastRows(this));
    layout->addWidget(episodeRows(this));
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("Waveform"), NeuTextRole::titleMedium, this));
    auto *waveform = new WaveformView(this);
    waveform->setWaveform(sampleWaveform());
    waveform->setSelection(30, 140);
    // The playhead at 75 falls between the two ends of the selection, so both are seen together.
    waveform->setPlayhead(75);
    layout->addWidget(waveform);
    layout->addStretch(1);
}

void NeuKitGallery::applyTheme(const NeuTheme &theme)
{
    theme.applyTo(this);
}

} // namespace mirelune
