#pragma once

#include "models/transcriptcue.h"

#include <QAbstractListModel>
#include <QList>

#include <chrono>

namespace mirelune {

// The rows of a transcript: one paragraph each, with the one being spoken marked active. Timed rows react to
// input only while the episode is the one playing.
class TranscriptCueModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptCueModel)
public:
    enum Role {
        // "Ann · 01:05": the speaker when there is one, and the start.
        HeaderRole = Qt::UserRole + 1,
        ActiveRole,
        // A tap seeks here and a long press aligns here.
        InteractiveRole,
    };

    explicit TranscriptCueModel(QObject *parent = nullptr);

    void setCues(QList<TranscriptCue> cues);
    const QList<TranscriptCue> &cues() const { return m_cues; }
    const TranscriptCue &cue(int row) const { return m_cues.at(row); }

    void setActive(int row);
    int active() const { return m_active; }
    void setInteractive(bool on);
    bool interactive() const { return m_interactive; }
    bool isInteractive(int row) const;

    // "05:07" below an hour, "1:05:07" from one hour on.
    static QString startLabel(std::chrono::milliseconds start);
    static QString header(const TranscriptCue &cue);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<TranscriptCue> m_cues;
    int m_active = -1;
    bool m_interactive = false;
};

} // namespace mirelune
