/*
 * Holds the cues as rows of a flat list and derives from them what the view and the delegate ask
 * for by role. setCues swaps all the rows in a model reset, while setActive and setInteractive
 * change one piece of state and announce just the role it affects.
 */
#include "screens/transcriptcuemodel.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

TranscriptCueModel::TranscriptCueModel(QObject *parent) : QAbstractListModel(parent) {}

void TranscriptCueModel::setCues(QList<TranscriptCue> cues)
{
    beginResetModel();
    m_cues = std::move(cues);
    // The old number would mark an unrelated paragraph among the new cues.
    m_active = -1;
    endResetModel();
}

void TranscriptCueModel::setActive(int row)
{
    if (row == m_active)
        return;
    // Both the row losing the mark and the row gaining it are announced. -1 stands for no row and
    // fails the range check, so going from -1 to 3 signals row 3 alone.
    const int previous = std::exchange(m_active, row);
    for (const int changed : {previous, row})
        if (changed >= 0 && changed < m_cues.size())
            Q_EMIT dataChanged(index(changed), index(changed), {ActiveRole});
}

void TranscriptCueModel::setInteractive(bool on)
{
    if (on == m_interactive)
        return;
    m_interactive = on;
    if (!m_cues.isEmpty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_cues.size()) - 1), {InteractiveRole});
}

// True implies that the cue has a start, so callers may dereference it.
bool TranscriptCueModel::isInteractive(int row) const
{
    return m_interactive && row >= 0 && row < m_cues.size() && m_cues.at(row).start.has_value();
}

QString TranscriptCueModel::startLabel(std::chrono::milliseconds start)
{
    // Milliseconds are cut off, and a negative start reads 00:00. 3907000 ms is 3907 s: hour 1,
    // minute 65 % 60 = 5, second 7.
    const qint64 total = std::max<qint64>(0, start.count() / 1000);
    const qint64 hours = total / 3600;
    const QString minutesSeconds =
        u"%1:%2"_s.arg((total / 60) % 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + u':' + minutesSeconds : minutesSeconds;
}

QString TranscriptCueModel::header(const TranscriptCue &cue)
{
    QStringList parts;
    if (cue.speaker && !cue.speaker->isEmpty())
        parts << *cue.speaker;
    if (cue.start)
        parts << startLabel(*cue.start);
    return parts.join(u" · "_s);
}

int TranscriptCueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_cues.size());
}

QVariant TranscriptCueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_cues.size())
        return {};
    const TranscriptCue &cue = m_cues.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cue.text;
    case Qt::AccessibleTextRole: {
        const QString head = header(cue);
        return head.isEmpty() ? cue.text : head + u": "_s + cue.text;
    }
    case HeaderRole:
        return header(cue);
    case ActiveRole:
        return index.row() == m_active;
    case InteractiveRole:
        return isInteractive(index.row());
    default:
        return {};
    }
}

} // namespace mirelune
