/*
 * Puts a filter field above a list view and ties both to one model. Text typed in the field goes
 * to the model, which works out the rows to show. A click or activation comes back as a shown row
 * and is turned into an index into the full list before it is emitted.
 */
#include "components/filterablelist.h"

#include "components/listfilterfield.h"

#include <QListView>
#include <QVBoxLayout>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

FilterableList::FilterableList(QWidget *parent)
    : QWidget(parent), m_field(new ListFilterField(u"Filter"_s, this, ListFilterField::Icon::Search)),
      m_view(new QListView(this)), m_model(new FilterableListModel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    layout->addWidget(m_view, 1);
    m_field->hide();
    m_view->setModel(m_model);
    m_view->setUniformItemSizes(true);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_field, &ListFilterField::changed, this, [this](const QString &text) { m_model->setFilter(text); });
    const auto activate = [this](const QModelIndex &index) {
        if (index.isValid())
            Q_EMIT itemActivated(m_model->itemIndex(index.row()));
    };
    connect(m_view, &QListView::clicked, this, activate);
    connect(m_view, &QListView::activated, this, activate);
}

void FilterableList::setRows(const QStringList &labels, FilterableListModel::ItemData itemData)
{
    // The model applies the query it already holds to the new labels, so a filter outlives a
    // change of rows while the field stays.
    m_model->setItems(labels, std::move(itemData));
    const bool withField = labels.size() >= kFilterFieldFrom;
    // Text left in a field about to be hidden would keep narrowing the list with nothing on screen
    // to explain it: 40 labels keep the field, 39 clear it.
    if (!withField && !m_field->text().isEmpty())
        m_field->clear();
    m_field->setVisible(withField);
}

QString FilterableList::filterText() const
{
    return m_field->text();
}

void FilterableList::setFilterText(const QString &text)
{
    m_field->setText(text);
}

int FilterableList::shownCount() const
{
    return m_model->rowCount();
}

int FilterableList::shownItemIndex(int row) const
{
    return m_model->itemIndex(row);
}

} // namespace mirelune
