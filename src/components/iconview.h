#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace mirelune {

// One Material icon in the current theme's content colour (onAccent on accent surfaces), unless told otherwise.
class IconView final : public QWidget {
    Q_OBJECT
public:
    explicit IconView(const QString &name, int size = 24, QWidget *parent = nullptr);

    void setName(const QString &name);
    QString name() const { return m_name; }
    void setColor(std::optional<QColor> color);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    std::optional<QColor> m_color;
};

} // namespace mirelune
