#pragma once

#include <QAbstractButton>

namespace mirelune {

// A round button showing one Material icon in the content colour of where it sits; a ring shows keyboard focus.
class NeuIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    NeuIconButton(const QString &iconName, const QString &toolTip, QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_iconName; }
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
};

} // namespace mirelune
