/*
 * Answers file dialogs from a queue: the three methods pass their request to take(), which records
 * it and removes the oldest answer.
 */
#include "support/fakefilepicker.h"

namespace mirelune {

QStringList FakeFilePicker::take(Asked asked)
{
    m_requests.append(std::move(asked));
    // An empty queue and a queued empty list give the same result, which the callers report as a
    // cancelled dialog.
    return m_answers.isEmpty() ? QStringList() : m_answers.takeFirst();
}

QCoro::Task<std::optional<QString>> FakeFilePicker::openFile(FileRequest request)
{
    const QStringList chosen = take({Kind::openFile, std::move(request), {}});
    if (chosen.isEmpty())
        co_return std::nullopt;
    // Only the first path of the answer counts here, even if several were queued.
    co_return chosen.first();
}

QCoro::Task<QStringList> FakeFilePicker::openFiles(FileRequest request)
{
    co_return take({Kind::openFiles, std::move(request), {}});
}

QCoro::Task<std::optional<QString>> FakeFilePicker::saveFile(FileRequest request, QString suggestedName)
{
    const QStringList chosen = take({Kind::saveFile, std::move(request), std::move(suggestedName)});
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace mirelune
