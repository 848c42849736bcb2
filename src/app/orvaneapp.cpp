#include "app/orvaneapp.h"

#include "components/neutitlebar.h"
#include "core/serviceregistry.h"
#include "quillet/providers/quilletproviders.h"
#include "theme/brightness.h"
#include "theme/neucolors.h"
#include "theme/neutheme.h"
#include "theme/neuthemetransition.h"
#include "theme/neutokensprovider.h"

#include <QApplication>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace mirelune {

OrvaneApp::OrvaneApp(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)), m_stack(nullptr)
{
    setObjectName(QStringLiteral("OrvaneApp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new NeuTitleBar(QStringLiteral("Mirelune"), this));
    auto *content = new QWidget(this);
    m_stack = new QStackedLayout(content);
    layout->addWidget(content, 1);

    // The home screen arrives with its own issue; until then the shell shows its name.
    auto *home = new QLabel(QStringLiteral("Mirelune"), content);
    home->setObjectName(QStringLiteral("HomeScreen"));
    home->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(home);

    m_watcher->watch(neuTokensProvider, [this](const NeuTokens &) { applyTheme(); });
    m_watcher->watch(themeModeProvider, [this](const ThemeMode &) { applyTheme(); });
}

OrvaneApp::~OrvaneApp() = default;

void OrvaneApp::applyTheme()
{
    const NeuColors target =
        NeuColors::of(m_registry.read(neuTokensProvider), brightnessFor(m_registry.read(themeModeProvider)));
    if (!m_themeTransition) {
        m_themeTransition = new NeuThemeTransition(
            target,
            [this](const NeuColors &colors) {
                if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
                    buildNeuTheme(colors).applyTo(*app);
                else
                    buildNeuTheme(colors).applyTo(window());
            },
            this);
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            buildNeuTheme(target).applyTo(*app);
        return;
    }
    m_themeTransition->setTarget(target);
}

} // namespace mirelune
