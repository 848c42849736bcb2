#pragma once

#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;

// The navigation drawer: slides in from the left over its host with a scrim behind it. Entries follow the
// configured drawer order, the feature flags, the routes this build has and whether the user is signed in.
class AppDrawer final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDrawer)
public:
    static constexpr int kWidth = 304;

    // `current` is the entry of the screen that shows the drawer ("radio", "podcasts").
    AppDrawer(ServiceRegistry &registry, const QString &current, QWidget *host);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }

    // The texts of the entries shown, in order.
    QStringList entryTexts() const;
    QPushButton *entry(const QString &text) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void rebuild();
    QPushButton *addEntry(const QString &icon, const QString &text, bool selected);
    void openRoute(const QString &route);
    void confirmLogout();

    ServiceRegistry &m_registry;
    QString m_current;
    RegistryWatcher *m_watcher;
    QWidget *m_panel;
    QLabel *m_username;
    QVBoxLayout *m_entries;
    QList<QPushButton *> m_buttons;
    QPropertyAnimation *m_slide;
};

} // namespace mirelune
