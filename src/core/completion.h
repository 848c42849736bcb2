#pragma once

#include <QObject>

namespace mirelune {

// Emits `done` once; used to let any number of coroutines await one outcome.
class CompletionSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isDone() const { return m_done; }
    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();

private:
    bool m_done = false;
};

} // namespace mirelune
