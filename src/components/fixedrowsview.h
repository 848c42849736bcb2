#pragma once

#include <QListView>

#include <functional>

namespace mirelune {

class FixedRowsModel;

// A short list shown whole inside a page or inside a row of another list: it never scrolls, it is as tall as its
// rows, and the wheel scrolls whatever holds it. Rows are painted by the item delegate, as in every list.
class FixedRowsView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FixedRowsView)
public:
    using ItemData = std::function<QVariant(int row, int role)>;

    explicit FixedRowsView(QWidget *parent = nullptr);

    void setRows(int count, ItemData itemData);
    int rowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    FixedRowsModel *m_model;
};

} // namespace mirelune
