/*
 * Runs an interactive login behind a waiting dialog. startOidcLoginFlow() opens the dialog, starts
 * the runLogin() coroutine and returns without waiting; when the login service finishes,
 * runLogin() closes the dialog if it still exists and reports a failure through the messenger if
 * that still exists.
 */
#include "quillet/components/oidcloginflow.h"

#include "components/messenger.h"
#include "components/statepages.h"
#include "core/apperror.h"
#include "core/serviceregistry.h"
#include "quillet/providers/authproviders.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

namespace {

QDialog *waitingDialog(QWidget *anchor)
{
    auto *dialog = new QDialog(anchor ? anchor->window() : nullptr);
    dialog->setObjectName(QStringLiteral("loginWaitingDialog"));
    dialog->setWindowTitle(QStringLiteral("Sign in"));
    // Closing deletes the dialog, which is why runLogin() holds it through a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(12);
    layout->addWidget(busyBar(dialog, 280), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Waiting for authentication..."), dialog);
    title->setProperty("neuText", QStringLiteral("listTitle"));
    layout->addWidget(title);
    auto *hint = new QLabel(QStringLiteral("Complete sign-in in your browser, then return here."), dialog);
    hint->setProperty("neuText", QStringLiteral("label"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("loginCancel"));
    cancel->setProperty("neuVariant", QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    cancel->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// The parameters are taken by value because they must survive in the coroutine after the caller
// has returned; the shared pointer keeps the login service alive during the wait. An exception is
// stored, not handled in the catch block, so success and failure both pass the step that closes
// the dialog.
QCoro::Task<> runLogin(std::shared_ptr<OidcLoginService> login, QPointer<QDialog> dialog, QPointer<Messenger> messenger)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<> run = login->loginOidc();
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The dialog closes once: after "Cancel" it is gone, and this completion closes nothing else.
    if (dialog)
        dialog->accept();
    if (failure && messenger)
        messenger->showSnackBar(QStringLiteral("Login failed: ") + userTextOf(failure));
}

} // namespace

QDialog *startOidcLoginFlow(ServiceRegistry &registry, QWidget *anchor)
{
    QDialog *dialog = waitingDialog(anchor);
    // The dialog is shown first: the coroutine runs at once up to its first suspension, and
    // accepting a dialog before it is opened would leave it on screen.
    dialog->open();
    runLogin(registry.read(oidcLoginProvider), QPointer<QDialog>(dialog), QPointer<Messenger>(Messenger::of(anchor)));
    return dialog;
}

} // namespace mirelune
