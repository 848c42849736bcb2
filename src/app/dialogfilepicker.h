#pragma once

#include "platform/filepicker.h"

class QWidget;

namespace mirelune {

// The desktop's file dialogs (QFileDialog), each modal to the window that is active when it opens. Only the
// composition root makes one.
class DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> openFile(FileRequest request) override;
    QCoro::Task<QStringList> openFiles(FileRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(FileRequest request, QString suggestedName) override;

    // The object name of the dialog while it is open, for tests that answer it.
    static constexpr const char *kDialogName = "fileDialog";

private:
    enum class Mode { openOne, openMany, save };
    static QCoro::Task<QStringList> ask(FileRequest request, Mode mode, QString suggestedName);
};

} // namespace mirelune
