#pragma once

#include <QDialog>

class QLineEdit;

namespace mirelune {

// "Add podcast by URL": one field for a feed address, "Cancel" and "Add".
class AddFeedDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddFeedDialog)
public:
    explicit AddFeedDialog(QWidget *parent = nullptr);

    // The text entered, trimmed.
    QString url() const;
    QLineEdit *field() const { return m_url; }

private:
    QLineEdit *m_url;
};

} // namespace mirelune
