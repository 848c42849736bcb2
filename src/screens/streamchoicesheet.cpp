/*
 * Offers the streams found for a station in a bottom sheet and returns the position of the chosen
 * one. Each JSON object becomes one model row, which the delegate turns into display texts through
 * streamRowTexts when it paints. A click or Enter stores the row number and dismisses the sheet,
 * and the coroutine resumes once the sheet has closed.
 */
#include "screens/streamchoicesheet.h"

#include "components/bottomsheet.h"
#include "components/rowbackground.h"
#include "core/completion.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QCoroSignal>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace mirelune {

namespace {

constexpr int kRowHeight = 60;
constexpr int kPadding = 16;
// Holds the stream's JSON object, from which paint() derives its texts each time.
constexpr int kStreamRole = Qt::UserRole + 1;

class StreamRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const NeuColors colors = NeuColors::of(option.widget);
        const StreamRowTexts texts = streamRowTexts(index.data(kStreamRole).toJsonObject());
        const QRect r = option.rect;
        painter->save();
        paintRowBackground(painter, option, colors);
        const QFont side = neuFont(NeuTextRole::labelLarge);
        // The bitrate column includes a gap of 12 on its left and takes no space when there is no
        // bitrate. In a row 360 wide, a bitrate text of 60 makes the column 72 and leaves 360 - 32
        // - 72 = 256 for type and URL.
        const int sideWidth = texts.bitrate.isEmpty() ? 0 : QFontMetrics(side).horizontalAdvance(texts.bitrate) + 12;
        const int left = r.left() + kPadding;
        const int width = std::max(0, r.width() - 2 * kPadding - sideWidth);
        const QFont title = neuFont(NeuTextRole::listTitle);
        const QFont sub = neuFont(NeuTextRole::listSubtitle);
        const QFontMetrics titleMetrics(title);
        const QFontMetrics subMetrics(sub);
        // Space for both lines is reserved even if the type is empty, so URLs line up across rows.
        // Line heights of 20 and 16 put the top at (60 - 20 - 2 - 16) / 2 = 11.
        const int top = r.top() + (r.height() - titleMetrics.height() - 2 - subMetrics.height()) / 2;
        painter->setPen(colors.ink);
        painter->setFont(title);
        painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(texts.type, Qt::ElideRight, width));
        painter->setFont(sub);
        painter->setPen(withAlpha(colors.ink, 170));
        // The URL is cut in the middle because streams of one station often share a host and
        // differ at the end.
        painter->drawText(QRect(left, top + titleMetrics.height() + 2, width, subMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(texts.url, Qt::ElideMiddle, width));
        if (!texts.bitrate.isEmpty()) {
            painter->setFont(side);
            painter->setPen(colors.ink);
            painter->drawText(QRect(r.right() - kPadding - sideWidth, r.top(), sideWidth, r.height()),
                              Qt::AlignRight | Qt::AlignVCenter, texts.bitrate);
        }
        painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1),
                          withAlpha(colors.ink, 40));
        painter->restore();
    }
};

} // namespace

StreamRowTexts streamRowTexts(const QJsonObject &stream)
{
    StreamRowTexts texts;
    texts.type = stream.value(QStringLiteral("type")).toString().toUpper();
    texts.url = stream.value(QStringLiteral("url")).toString();
    // A missing or non-numeric bitrate reads as 0, and fractions are dropped: 128.7 becomes "128
    // kbps", while 0.5 and the string "128" leave the text empty.
    const qint64 bitrate = static_cast<qint64>(stream.value(QStringLiteral("bitrate")).toDouble());
    if (bitrate != 0)
        texts.bitrate = QString::number(bitrate) + QStringLiteral(" kbps");
    return texts;
}

QCoro::Task<std::optional<int>> chooseDiscoveredStream(QWidget *parent, QList<QJsonObject> streams)
{
    if (!parent)
        co_return std::nullopt;
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("streamChoice"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new QListView(content);
    list->setObjectName(QStringLiteral("streamChoiceList"));
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setMouseTracking(true);
    auto *model = new QStandardItemModel(list);
    // Rows are appended in the order of `streams` and not sorted, which is what makes a row number
    // valid as an index into the caller's list.
    for (const QJsonObject &stream : streams) {
        auto *item = new QStandardItem(stream.value(QStringLiteral("url")).toString());
        item->setData(stream, kStreamRole);
        item->setToolTip(item->text());
        model->appendRow(item);
    }
    list->setModel(model);
    list->setItemDelegate(new StreamRowDelegate(list));
    // Comes after setModel(), which resets the current index. It gives the keyboard a starting
    // row; with no streams the index is invalid and nothing is current.
    list->setCurrentIndex(model->index(0, 0));
    layout->addWidget(list);

    QPointer<BottomSheet> sheet = new BottomSheet(content, parent);
    // Both live in this frame until the sheet has closed: the sheet may be gone by the time the result is read.
    std::optional<int> chosen;
    CompletionSignal done;
    // Stores the row before dismissing, since closing may resume the coroutine that reads it. The
    // connections below use `done` as context and so end with this frame, which owns `chosen`.
    const auto choose = [&chosen, sheet](const QModelIndex &index) {
        chosen = index.row();
        if (sheet)
            sheet->dismiss();
    };
    QObject::connect(list, &QListView::clicked, &done, choose);
    QObject::connect(list, &QListView::activated, &done, choose);
    QObject::connect(sheet, &BottomSheet::closed, &done, &CompletionSignal::complete);
    sheet->open();
    // Skips the wait if the sheet closed while opening, as the signal would not come again.
    // Closing without a choice returns an empty optional, distinct from row 0.
    if (!done.isDone())
        co_await qCoro(&done, &CompletionSignal::done);
    co_return chosen;
}

} // namespace mirelune
