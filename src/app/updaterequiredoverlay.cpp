/*
 * Shows the page that tells the user this version must be updated. The constructor lays out the
 * fixed parts once; the message, the store address and the update button's visibility are filled
 * in by apply, which the registry watcher calls with the version part of the remote configuration.
 * The page does not decide here whether it is shown. Its two buttons open the store address and
 * ask for the configuration again.
 */
#include "app/updaterequiredoverlay.h"

#include "app/updatetexts.h"
#include "components/iconpainter.h"
#include "components/iconview.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"
#include "providers/remoteconfigproviders.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace mirelune {

UpdateRequiredOverlay::UpdateRequiredOverlay(ServiceRegistry &registry, const QString &platform, QWidget *parent)
    : FullWindowOverlay(parent), m_registry(registry), m_platform(platform),
      m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("updateRequiredOverlay"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *content = new QWidget(this);
    // The limit keeps lines readable on wide windows; the row below shares out the space that is
    // left.
    content->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(new IconView(QStringLiteral("system_update"), 72, content), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Update required"), content);
    setNeuTextRole(title, NeuTextRole::headline);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    m_message = new QLabel(content);
    m_message->setObjectName(QStringLiteral("updateRequiredMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_message);
    auto *platformText = new QLabel(updatePlatformText(platform), content);
    platformText->setWordWrap(true);
    platformText->setAlignment(Qt::AlignHCenter);
    layout->addWidget(platformText);
    layout->addSpacing(8);
    m_getUpdate = new QPushButton(QStringLiteral("Get the update"), content);
    m_getUpdate->setObjectName(QStringLiteral("getUpdate"));
    // The address is read at the moment of the click, so the button follows the latest gate
    // without being connected again.
    connect(m_getUpdate, &QPushButton::clicked, this, [this]() {
        // A store page the system cannot open fails silently.
        m_registry.read(urlOpenerProvider)->open(QUrl(m_storeUrl));
    });
    layout->addWidget(m_getUpdate, 0, Qt::AlignHCenter);
    auto *checkAgain = new QPushButton(QStringLiteral("Check again"), content);
    checkAgain->setObjectName(QStringLiteral("checkAgain"));
    checkAgain->setProperty("neuVariant", QStringLiteral("text"));
    // Nothing is done with the outcome here: a changed gate comes back through the watcher set up
    // at the end of this constructor.
    connect(checkAgain, &QPushButton::clicked, this, [this]() { m_registry.owner(remoteConfigProvider)->refresh(); });
    layout->addWidget(checkAgain, 0, Qt::AlignHCenter);
    // Centred by stretches rather than an alignment flag, so the wrapped texts get the height they need.
    auto *row = new QHBoxLayout();
    // The stretches 1, 4 and 1 give the content four sixths of the width, less margins and
    // spacing: about 400 of 600 pixels. From about 630 on, its maximum of 420 holds and the sides
    // take the rest.
    row->addStretch(1);
    row->addWidget(content, 4);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    // Set up after the widgets, because apply uses the label and the button. The selector narrows
    // the configuration to its version part, the only part this page uses.
    m_watcher->watch(
        remoteConfigProvider, [](const RemoteConfig &c) { return c.version; },
        [this](const VersionGate &gate) { apply(gate); });
}

// Sets every part that depends on the gate, so nothing from an earlier gate remains.
void UpdateRequiredOverlay::apply(const VersionGate &gate)
{
    // A missing message and an empty one are treated alike: both give the built-in text.
    const QString message = gate.message.value_or(QString());
    m_message->setText(message.isEmpty()
                           ? QStringLiteral("This version of Mirelune is no longer supported. Please update to keep "
                                            "listening.")
                           : message);
    m_storeUrl = gate.storeUrlFor(m_platform).value_or(QString());
    // Without a store address for this platform the button is hidden, so the click handler has an
    // address to open whenever the button can be pressed.
    m_getUpdate->setVisible(!m_storeUrl.isEmpty());
    m_getUpdate->setIcon(IconPainter::icon(QStringLiteral("open_in_new"), NeuColors::of(this).tokens.onAccent, 20));
}

} // namespace mirelune
