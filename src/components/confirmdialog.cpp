/*
 * Builds a modal question from the given texts, opens it without blocking and returns it, so the
 * caller can connect to its signals afterwards. Both buttons go through the button box, whose
 * roles lead to accept() or reject().
 */
#include "components/confirmdialog.h"

#include "theme/neutype.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

QDialog *openConfirmDialog(QWidget *parent, const ConfirmDialogTexts &texts)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(texts.dialogName);
    dialog->setWindowTitle(texts.title);
    // The dialog deletes itself on closing, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(16);
    auto *title = new QLabel(texts.title, dialog);
    setNeuTextRole(title, NeuTextRole::title);
    layout->addWidget(title);
    auto *text = new QLabel(texts.text, dialog);
    text->setObjectName(texts.textName);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    layout->addWidget(text);
    // The variants are set before the box takes the buttons: a style sheet reads properties when it polishes.
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(texts.cancelName);
    cancel->setProperty("neuVariant", QStringLiteral("text"));
    auto *confirm = new QPushButton(texts.confirm);
    confirm->setObjectName(texts.confirmName);
    // Without `destructive` no variant is set and the button keeps its default style.
    if (texts.destructive) {
        confirm->setProperty("neuVariant", QStringLiteral("outlined"));
        confirm->setProperty("neuTone", QStringLiteral("error"));
    }
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
    cancel->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->open();
    // Focus is set as well as the default, because an auto-default button in a dialog takes Enter
    // while it has the focus.
    cancel->setFocus(Qt::OtherFocusReason);
    return dialog;
}

} // namespace mirelune
