/*
 * Shows a file dialog without blocking the event loop. One shared coroutine configures the dialog
 * for a mode, opens it and suspends until it finishes; the public methods await that coroutine and
 * reshape its list. An empty list stands for a cancelled dialog, which the single-file methods
 * turn into nullopt.
 */
#include "app/dialogfilepicker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <QCoroSignal>

namespace mirelune {

QCoro::Task<QStringList> DialogFilePicker::ask(FileRequest request, Mode mode, QString suggestedName)
{
    const QString directory = request.directory.isEmpty() ? QDir::homePath() : request.directory;
    // The parent window owns the dialog and may delete it while the coroutine is suspended, hence
    // the QPointer and the check after the wait.
    const QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), request.title, directory);
    dialog->setObjectName(QLatin1String(kDialogName));
    if (!request.nameFilters.isEmpty())
        dialog->setNameFilters(request.nameFilters);
    switch (mode) {
    case Mode::openOne:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Mode::openMany:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Mode::save:
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        if (!suggestedName.isEmpty())
            dialog->selectFile(suggestedName);
        break;
    }
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await std::move(finished);
    if (!dialog)
        co_return QStringList();
    // A dismissed dialog can still have a file selected, so the selection counts only when it was
    // accepted.
    const QStringList files = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    // Not a plain delete: the coroutine may be resuming from inside the dialog's own finished
    // signal.
    dialog->deleteLater();
    co_return files;
}

QCoro::Task<std::optional<QString>> DialogFilePicker::openFile(FileRequest request)
{
    // The request is moved into the coroutine's own frame, so it stays valid across the
    // suspension.
    QCoro::Task<QStringList> asking = ask(std::move(request), Mode::openOne, QString());
    const QStringList files = co_await std::move(asking);
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<QStringList> DialogFilePicker::openFiles(FileRequest request)
{
    QCoro::Task<QStringList> asking = ask(std::move(request), Mode::openMany, QString());
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> DialogFilePicker::saveFile(FileRequest request, QString suggestedName)
{
    QCoro::Task<QStringList> asking = ask(std::move(request), Mode::save, std::move(suggestedName));
    const QStringList files = co_await std::move(asking);
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

} // namespace mirelune
