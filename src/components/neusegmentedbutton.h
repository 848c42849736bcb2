#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace mirelune {

// A row of joined buttons of which exactly one is selected (accent) and the others are paper.
class NeuSegmentedButton final : public QWidget {
    Q_OBJECT
public:
    explicit NeuSegmentedButton(const QStringList &segments, QWidget *parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QPushButton *segment(int index) const;

Q_SIGNALS:
    void currentChanged(int index);

private:
    QButtonGroup *m_group;
};

} // namespace mirelune
