#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace mirelune {

class NeuSegmentedButton;
class RegistryWatcher;
class ServiceRegistry;
enum class ThemeMode;

// The Settings page: the theme mode, and for a signed-in user the account pages of the identity provider and
// the deletion of the account.
class SettingsScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsScreen)
public:
    explicit SettingsScreen(ServiceRegistry &registry, QWidget *parent = nullptr);

    // The segment of a theme mode in the appearance selector, and back.
    static int segmentOf(ThemeMode mode);
    static ThemeMode modeOfSegment(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildContent();
    void showSignedIn(bool signedIn);
    void updateSegmentIcons();
    void openIdentityPage(const QString &pathAndQuery);
    void confirmDeleteAccount();
    void deleteAccount();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    NeuSegmentedButton *m_themeMode;
    QWidget *m_account;
    QLabel *m_signedOut;
};

} // namespace mirelune
