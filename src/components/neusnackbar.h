#pragma once

#include "theme/onaccenttheme.h"

class QLabel;
class QPushButton;

namespace mirelune {

// A floating accent bar with a short message and an optional action.
class NeuSnackBar final : public OnAccentTheme {
    Q_OBJECT
public:
    explicit NeuSnackBar(const QString &message, QWidget *parent = nullptr);

    QString message() const;
    // Shows an action button; `actionTriggered` fires when it is used.
    void setActionText(const QString &text);

Q_SIGNALS:
    void actionTriggered();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_message;
    QPushButton *m_action = nullptr;
};

} // namespace mirelune
