#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace mirelune {

class NeuPanel;
class RegistryWatcher;
class ServiceRegistry;

// The About page: name, version, build and tagline of the program, an optional notice from the backend, and the
// links to the legal pages of the web site.
class AboutScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutScreen)
public:
    explicit AboutScreen(ServiceRegistry &registry, QWidget *parent = nullptr);

    // A page of the product web site ("/privacy.html") on the web site of this build.
    static QUrl websitePage(const QString &path);

private:
    QWidget *buildContent();
    void openWebsitePage(const QString &path);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QStackedWidget *m_body;
    QWidget *m_loading;
    QWidget *m_loaded;
    QLabel *m_version;
    QLabel *m_tagline;
    QLabel *m_notice;
};

} // namespace mirelune
