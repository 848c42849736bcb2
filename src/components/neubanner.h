#pragma once

#include <QFrame>

#include <functional>

class QAbstractButton;
class QHBoxLayout;

namespace mirelune {

// A strip across the top of the content with an icon, a message and text buttons for its actions.
class NeuBanner final : public QFrame {
    Q_OBJECT
public:
    NeuBanner(const QString &iconName, const QString &message, QWidget *parent = nullptr);

    QString message() const { return m_message; }
    QAbstractButton *addAction(const QString &text, std::function<void()> run);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_message;
    QHBoxLayout *m_actions;
};

} // namespace mirelune
