#include "components/podcastrow.h"

#include "components/iconpainter.h"
#include "components/imageloader.h"
#include "components/podcastart.h"
#include "components/rowbackground.h"
#include "core/serviceregistry.h"
#include "theme/neucolors.h"
#include "theme/neufont.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kGap = 14;
constexpr int kButton = 40;
constexpr int kButtonGlyph = 24;

Podcast podcastAt(const QModelIndex &index)
{
    return index.data(PodcastRow::kPodcastRole).value<Podcast>();
}

} // namespace

PodcastRow::PodcastRow(ServiceRegistry &registry, QAbstractItemView *view, Kind kind)
    : QStyledItemDelegate(view), m_view(view), m_loader(registry.read(imageLoaderProvider)), m_kind(kind)
{
    connect(m_loader.get(), &ImageLoader::imageReady, view->viewport(), qOverload<>(&QWidget::update));
    connect(m_loader.get(), &ImageLoader::imageFailed, view->viewport(), qOverload<>(&QWidget::update));
    // Enter does not reach delegates through the view, so it is caught here.
    view->installEventFilter(this);
}

PodcastRow::~PodcastRow() = default;

QVariant PodcastRow::data(const Podcast &podcast, int role)
{
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return podcast.title;
    if (role == Qt::AccessibleDescriptionRole)
        return subtitle(podcast);
    if (role == kPodcastRole)
        return QVariant::fromValue(podcast);
    return {};
}

QString PodcastRow::subtitle(const Podcast &podcast)
{
    QStringList parts;
    if (!podcast.author.isEmpty())
        parts << podcast.author;
    if (podcast.episodeCount > 0)
        parts << QString::number(podcast.episodeCount) + QStringLiteral(" episodes");
    return parts.join(QStringLiteral(" \u2022 "));
}

QRect PodcastRow::artRect(const QRect &row)
{
    return QRect(row.left() + kPadding, row.top() + (row.height() - kArtSize) / 2, kArtSize, kArtSize);
}

QRect PodcastRow::addButtonRect(const QRect &row)
{
    return QRect(row.right() - 8 - kButton + 1, row.top() + (row.height() - kButton) / 2, kButton, kButton);
}

void PodcastRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const Podcast podcast = podcastAt(index);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintRowBackground(painter, option, colors);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    PodcastArt::paint(*painter, QRectF(artRect(r)), podcast.imageUrl, m_loader.get(), colors, dpr);

    const int left = r.left() + kPadding + kArtSize + kGap;
    const int right = m_kind == Kind::discovery ? addButtonRect(r).left() - 8 : r.right() - kPadding;
    const int width = std::max(0, right - left);
    const QString sub = subtitle(podcast);
    const QFont title = neuFont(16, QFont::DemiBold);
    const QFontMetrics titleMetrics(title);
    const QFont subFont = neuFont(13, QFont::Medium);
    const QFontMetrics subMetrics(subFont);
    const int block = titleMetrics.height() + (sub.isEmpty() ? 0 : 2 + subMetrics.height());
    const int top = r.top() + (r.height() - block) / 2;
    painter->setFont(title);
    painter->setPen(colors.ink);
    painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(podcast.title, Qt::ElideRight, width));
    if (!sub.isEmpty()) {
        painter->setFont(subFont);
        painter->setPen(withAlpha(colors.ink, 170));
        painter->drawText(QRect(left, top + titleMetrics.height() + 2, width, subMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(sub, Qt::ElideRight, width));
    }
    if (m_kind == Kind::discovery) {
        const QRect button = addButtonRect(r);
        const QRectF glyph(button.center().x() - kButtonGlyph / 2.0 + 0.5,
                           button.center().y() - kButtonGlyph / 2.0 + 0.5, kButtonGlyph, kButtonGlyph);
        IconPainter::paint(*painter, glyph, QStringLiteral("add_circle_outline"), colors.ink);
    }
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize PodcastRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

bool PodcastRow::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                           const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        const bool onButton = m_kind == Kind::discovery && addButtonRect(option.rect).contains(event->pos());
        QToolTip::showText(event->globalPos(), onButton ? QStringLiteral("Add (Space)") : podcastAt(index).title, view,
                           option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool PodcastRow::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = index;
            m_pressedOnButton =
                m_kind == Kind::discovery && addButtonRect(option.rect).contains(mouse->position().toPoint());
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_pressed != index)
            return false;
        m_pressed = QPersistentModelIndex();
        const bool onButton =
            m_kind == Kind::discovery && addButtonRect(option.rect).contains(mouse->position().toPoint());
        // A press that slid between the button and the rest of the row does nothing.
        if (onButton != m_pressedOnButton)
            return true;
        if (onButton)
            Q_EMIT addRequested(podcastAt(index));
        else
            Q_EMIT openRequested(podcastAt(index));
        return true;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (m_kind == Kind::discovery && (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select)) {
            Q_EMIT addRequested(podcastAt(index));
            return true;
        }
        return false;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

bool PodcastRow::eventFilter(QObject *watched, QEvent *event)
{
    const QVariant entered = enteredRowData(m_view, watched, event, kPodcastRole);
    if (!entered.isValid())
        return false;
    Q_EMIT openRequested(entered.value<Podcast>());
    return true;
}

} // namespace mirelune
