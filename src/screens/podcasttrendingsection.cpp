/*
 * Shows a heading, a sideways scrolling strip of category chips and, below them, a busy bar, a
 * short note or the rows of shows. It loads nothing itself: setContent is the way in for data,
 * while choices leave through the categoryChosen signal and the open and add callbacks. A clicked
 * chip does not change the selection by itself; the owner stores the choice and marks it with the
 * next setContent call.
 */
#include "screens/podcasttrendingsection.h"

#include "components/fixedrowsview.h"
#include "components/neuchip.h"
#include "components/statepages.h"
#include "screens/podcastlistparts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kChipRowHeight = 48;
} // namespace

// A chosen category keeps the section up even when it has no shows, because the chips are the way
// back to the others. With nothing chosen, loaded or loading, there is nothing to show.
bool PodcastTrendingSection::isShown(const Content &content)
{
    return !content.shows.isEmpty() || content.chosen.has_value() || content.loading;
}

// Only the chip row is hidden here, so the busy bar and the note would both show until the first
// setContent call picks between them.
PodcastTrendingSection::PodcastTrendingSection(ServiceRegistry &registry, std::function<void(const Podcast &)> open,
                                               std::function<void(const Podcast &)> add, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_open(std::move(open)), m_add(std::move(add))
{
    setObjectName(QStringLiteral("trendingSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(podcastHeading(QStringLiteral("Top podcasts"), QStringLiteral("trendingHeading"), this));

    m_chipRow = new QScrollArea(this);
    m_chipRow->setObjectName(QStringLiteral("categoryChips"));
    m_chipRow->setFrameShape(QFrame::NoFrame);
    m_chipRow->setFixedHeight(kChipRowHeight);
    m_chipRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipRow->setWidgetResizable(true);
    // Tab then goes straight to the chips instead of stopping at the scroll area first.
    m_chipRow->setFocusPolicy(Qt::NoFocus);
    m_chipStrip = new QWidget();
    m_chipLayout = new QHBoxLayout(m_chipStrip);
    m_chipLayout->setContentsMargins(16, 0, 16, 0);
    m_chipLayout->setSpacing(8);
    m_chipRow->setWidget(m_chipStrip);
    m_chipRow->hide();
    layout->addWidget(m_chipRow);

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("trendingLoading"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(16, 16, 16, 16);
    loadingLayout->addWidget(busyBar(m_loading), 0, Qt::AlignCenter);
    layout->addWidget(m_loading);
    m_nothing = new QLabel(QStringLiteral("Nothing charting here right now"), this);
    m_nothing->setObjectName(QStringLiteral("trendingNothing"));
    m_nothing->setStyleSheet(QStringLiteral("padding: 12px 16px;"));
    layout->addWidget(m_nothing);
    // A fixed place in the layout for the rows, which setContent deletes and makes again.
    m_rowsSlot = new QWidget(this);
    auto *rowsLayout = new QVBoxLayout(m_rowsSlot);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rowsSlot);
}

// Chips are rebuilt only for a different list of categories, so a plain change of selection or
// shows leaves the chip with the keyboard focus alive.
void PodcastTrendingSection::setContent(const Content &content)
{
    if (content.categories != m_categories || m_chips.isEmpty() != content.categories.isEmpty())
        rebuildChips(content.categories);
    m_chosen = content.chosen;
    for (int i = 0; i < m_chips.size(); ++i) {
        // Chip 0 is "All" and is marked when nothing is chosen; chip i stands for category i - 1.
        // With News and Comedy listed and Comedy chosen, chip 2 compares with entry 1 and is
        // marked.
        const bool selected = i == 0 ? !m_chosen : m_chosen == m_categories.value(i - 1);
        const QSignalBlocker block(m_chips.at(i));
        m_chips.at(i)->setChecked(selected);
    }
    m_loading->setVisible(content.loading);
    m_nothing->setVisible(!content.loading && content.shows.isEmpty());
    // While loading, the rows count as empty, so those of the previous category do not stay under
    // the busy bar.
    const QList<Podcast> shown = content.loading ? QList<Podcast>() : content.shows;
    // The same rows stay, and with them the row the keyboard is on.
    if (m_rows && shown == m_shows)
        return;
    m_shows = shown;
    delete m_rows;
    m_rows = nullptr;
    if (!shown.isEmpty()) {
        m_rows = podcastRowList(m_registry, PodcastRow::Kind::discovery, shown, m_open, m_add, m_rowsSlot);
        m_rows->setObjectName(QStringLiteral("trendingRows"));
        m_rowsSlot->layout()->addWidget(m_rows);
    }
    m_rowsSlot->setVisible(m_rows != nullptr);
}

void PodcastTrendingSection::rebuildChips(const QStringList &categories)
{
    m_categories = categories;
    // Deleting a chip also takes its item out of the layout, so what the loop below still finds is
    // the stretch from the last build; left in, stretches would pile up.
    qDeleteAll(m_chips);
    m_chips.clear();
    while (QLayoutItem *item = m_chipLayout->takeAt(0))
        delete item;
    // No categories (also while they load): no chip row, the shows stand alone.
    m_chipRow->setVisible(!categories.isEmpty());
    if (categories.isEmpty())
        return;
    const QStringList labels = QStringList{QStringLiteral("All")} + categories;
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new NeuChip(labels.at(i), m_chipStrip);
        chip->setObjectName(QStringLiteral("categoryChip"));
        chip->setCheckable(true);
        // Enter chooses as Space does.
        chip->setAutoDefault(true);
        // Told apart by position, so a category that is itself called "All" still works as a
        // category.
        const std::optional<QString> category = i == 0 ? std::nullopt : std::optional<QString>(labels.at(i));
        connect(chip, &NeuChip::clicked, this, [this, chip, category]() {
            // The selection shown follows the chosen category, not the click.
            const QSignalBlocker block(chip);
            // A checkable button has already flipped when clicked arrives, so flipping it again
            // restores the old mark.
            chip->setChecked(!chip->isChecked());
            // Choosing the chosen category again goes back to all.
            Q_EMIT categoryChosen(category && m_chosen == category ? std::nullopt : category);
        });
        m_chipLayout->addWidget(chip, 0, Qt::AlignVCenter);
        m_chips << chip;
    }
    // Takes up the spare width, so a few chips stay together at the left.
    m_chipLayout->addStretch(1);
    // A chip reached by Tab scrolls into view.
    for (NeuChip *chip : std::as_const(m_chips))
        chip->installEventFilter(this);
}

// Focus events go to the chip and not to the scroll area, hence the filter. It passes on the base
// class result, so the chip still handles the event itself.
bool PodcastTrendingSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        if (auto *chip = qobject_cast<NeuChip *>(watched))
            m_chipRow->ensureWidgetVisible(chip, 16, 0);
    return QWidget::eventFilter(watched, event);
}

} // namespace mirelune
