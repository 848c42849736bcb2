#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

namespace mirelune {

class FlowLayout;
class NeuChip;

// A station's tags as compact chips that wrap into rows; a chip names the stations of its tag.
class StationTagChips final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationTagChips)
public:
    explicit StationTagChips(QWidget *parent = nullptr);

    // Shows the first `maximum` tags, or all of them.
    void setTags(const QStringList &tags, std::optional<int> maximum = std::nullopt);
    QStringList tags() const { return m_tags; }
    void setRowAlignment(Qt::Alignment alignment);
    QList<NeuChip *> chips() const;

    static QString toolTipFor(const QString &tag);

Q_SIGNALS:
    void tagActivated(const QString &tag);

private:
    FlowLayout *m_layout;
    QStringList m_tags;
};

} // namespace mirelune
