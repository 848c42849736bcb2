/*
 * Logs three moments of start-up: the first frame, the first station row and the first audio. The
 * two paint marks come from one event filter that sits on the window first and then moves to the
 * station list's viewport. The audio mark comes from a registry listener that removes itself after
 * firing.
 */
#include "app/startupmarks.h"

#include "core/serviceregistry.h"
#include "providers/audioproviders.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

namespace mirelune {

namespace {

// The warning threshold leaves info messages off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcStartup, "mirelune.startup", QtWarningMsg)

class StartupMarks final : public QObject {
public:
    // The window becomes the parent, so the filter object cannot outlive the pointer it keeps.
    StartupMarks(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    // The filter sees a paint event before the widget handles it, so a mark gives the time
    // painting begins.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (watched == m_window && !m_framePainted) {
            m_framePainted = true;
            mark("first frame");
            // The window's filter has done its work after one frame. If no list of that name is
            // found, no row mark follows.
            m_window->removeEventFilter(this);
            // The station list exists once the home screen is built; its rows paint in its viewport.
            if (auto *list = m_window->findChild<QAbstractItemView *>(QStringLiteral("topVotedStations"))) {
                m_list = list;
                list->viewport()->installEventFilter(this);
            }
        } else if (m_list && watched == m_list->viewport() && m_list->model() && m_list->model()->rowCount() > 0) {
            // Reached only once the model has rows; paints of an empty list leave the filter in
            // place to wait.
            mark("first station row");
            m_list->viewport()->removeEventFilter(this);
            m_list = nullptr;
        }
        // False passes the event on, so painting goes ahead as usual.
        return false;
    }

public:
    static void mark(const char *what)
    {
        qCInfo(lcStartup, "[startup] %s at %lld", what, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    }

private:
    QWidget *m_window;
    // Becomes null by itself if the list is destroyed before its first row is painted.
    QPointer<QAbstractItemView> m_list;
    bool m_framePainted = false;
};

} // namespace

void watchFirstAudio(ServiceRegistry &registry, QObject *owner)
{
    // The category is checked once, here; enabling it later starts no watcher.
    if (!lcStartup().isInfoEnabled())
        return;
    auto *watcher = new RegistryWatcher(registry, owner);
    // The deletion below is queued, so the listener can be called again before it happens; this
    // flag keeps a second change to playing from being logged. It is shared because the callback,
    // whose own captures are const, has to change it.
    auto marked = std::make_shared<bool>(false);
    watcher->listen(audioPlayerProvider, [watcher, marked](const PlayerState &, const PlayerState &next) {
        if (next.status != PlayStatus::playing || *marked)
            return;
        *marked = true;
        StartupMarks::mark("first audio");
        // Once is enough; the watcher goes after this call returns.
        QMetaObject::invokeMethod(
            watcher, [watcher]() { watcher->deleteLater(); }, Qt::QueuedConnection);
    });
}

void watchStartupMarks(QWidget *window)
{
    if (lcStartup().isInfoEnabled())
        new StartupMarks(window);
}

} // namespace mirelune
