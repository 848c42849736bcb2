#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace mirelune {

// What a file dialog asks for.
struct FileRequest {
    // The dialog's title ("Import OPML").
    QString title;
    // Where the dialog opens; empty for the user's home folder.
    QString directory;
    // Name filters as file dialogs show them ("OPML files (*.opml *.xml)"); empty for all files.
    QStringList nameFilters;
};

// The platform's file dialogs: the user chooses files to open or a place to save one. Every operation completes
// when the user has answered; a cancelled dialog gives none (or no files).
class FilePicker {
public:
    virtual ~FilePicker() = default;

    // The absolute path of one existing file.
    virtual QCoro::Task<std::optional<QString>> openFile(FileRequest request) = 0;
    // The absolute paths of one or more existing files, in the order the dialog gave them.
    virtual QCoro::Task<QStringList> openFiles(FileRequest request) = 0;
    // Where to save, starting from `suggestedName` in the request's directory. The file need not exist; when it
    // does, the dialog has asked whether to replace it.
    virtual QCoro::Task<std::optional<QString>> saveFile(FileRequest request, QString suggestedName) = 0;
};

} // namespace mirelune
