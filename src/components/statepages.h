#pragma once

#include <QStackedWidget>

class QLabel;
class QProgressBar;

namespace mirelune {

// An indeterminate progress bar of the given width, as the screens show while they wait.
QProgressBar *busyBar(QWidget *parent, int width = 160);

// The three faces of something that loads: a busy bar in the middle while it waits, a centred message (an error,
// an empty result), or the content.
class StatePages : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatePages)
public:
    explicit StatePages(QWidget *parent = nullptr);

    void showLoading();
    void showMessage(const QString &text);
    // Takes the content, hidden until shown.
    void setContent(QWidget *content);
    void showContent();

    QLabel *message() const { return m_message; }

private:
    QWidget *m_loading;
    QLabel *m_message;
    QWidget *m_content = nullptr;
};

} // namespace mirelune
