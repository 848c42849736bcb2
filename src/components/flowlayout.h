#pragma once

#include <QLayout>
#include <QList>

namespace mirelune {

// Lays its items out left to right, wrapping into further rows when the width runs out; each row is aligned to
// the start or centred.
class FlowLayout final : public QLayout {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlowLayout)
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void setRowAlignment(Qt::Alignment alignment);
    Qt::Alignment rowAlignment() const { return m_rowAlignment; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    Qt::Alignment m_rowAlignment = Qt::AlignLeft;
};

} // namespace mirelune
