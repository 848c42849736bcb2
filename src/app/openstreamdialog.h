#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace mirelune {

// "Open stream…": the address of a stream or a playlist on the web, pasted or typed, played at once.
class OpenStreamDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OpenStreamDialog)
public:
    // The field starts with `suggestion` (the clipboard's text) when that is an address it would accept.
    explicit OpenStreamDialog(const QString &suggestion, QWidget *parent = nullptr);

    // An http, https, icy or icyx address with a host.
    static bool acceptable(const QString &text);
    QString address() const;

Q_SIGNALS:
    void openRequested(const QString &address);

private:
    void updateState();

    QLineEdit *m_address;
    QPushButton *m_play;
};

} // namespace mirelune
