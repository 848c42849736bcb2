#pragma once

// A FilePicker that answers for the user. Each dialog takes the oldest queued answer; a dialog with no answer
// queued is cancelled. Every request is recorded.
//
//   picker->answer({dir.filePath("feeds.opml")});   // the next dialog chooses this file
//   ... the program opens a dialog ...
//   QCOMPARE(picker->requests().at(0).request.nameFilters, ...);

#include "platform/filepicker.h"

#include <QList>

namespace mirelune {

class FakeFilePicker final : public FilePicker {
public:
    enum class Kind { openFile, openFiles, saveFile };
    struct Asked {
        Kind kind;
        FileRequest request;
        QString suggestedName;
    };

    QCoro::Task<std::optional<QString>> openFile(FileRequest request) override;
    QCoro::Task<QStringList> openFiles(FileRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(FileRequest request, QString suggestedName) override;

    // The paths the next dialog chooses; an empty list cancels it.
    void answer(QStringList paths) { m_answers.append(std::move(paths)); }
    const QList<Asked> &requests() const { return m_requests; }

private:
    QStringList take(Asked asked);

    QList<QStringList> m_answers;
    QList<Asked> m_requests;
};

} // namespace mirelune
