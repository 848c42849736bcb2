#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace mirelune {

struct ConfirmDialogTexts {
    QString title;
    QString text;
    QString confirm;
    // Object names, so tests and accessibility tools find the parts.
    QString dialogName = {};
    QString confirmName = {};
    QString cancelName = {};
    QString textName = {};
    // An action that cannot be undone: the confirm button takes the error tone.
    bool destructive = false;
};

// A modal question with "Cancel" and one confirming button, opened at once and deleted when closed. Cancel is the
// default, so Enter never confirms by accident; the caller connects to `accepted`.
QDialog *openConfirmDialog(QWidget *parent, const ConfirmDialogTexts &texts);

} // namespace mirelune
