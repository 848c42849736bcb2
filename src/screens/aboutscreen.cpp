/*
 * Builds the About page and keeps it in step with the registry. The constructor puts a busy page
 * and the content page into a stack, and buildContent creates the labels whose text comes later.
 * Three watchers then drive the page: the version state chooses which page shows and fills the
 * version line, while the other two set the tagline and the notice. The two legal buttons open
 * pages of the website through the URL opener. The labels must exist before the watchers are set
 * up, because the callbacks write to them directly.
 */
#include "screens/aboutscreen.h"

#include "buildsettings.h"
#include "components/iconview.h"
#include "components/neupanel.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/statepages.h"
#include "core/buildinfo.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"
#include "providers/remoteconfigproviders.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// In device-independent pixels; on a wider window the column stops growing and stays centred.
constexpr int kContentMaxWidth = 520;

QLabel *centredText(const QString &text, NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    setNeuTextRole(label, role);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The registry is kept by reference and read again at each click on a legal button, so it must
// outlive the screen.
AboutScreen::AboutScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("AboutScreen"));
    QVBoxLayout *layout = pageLayout(this);

    auto *titleBar = new NeuTitleBar(QStringLiteral("About"), this);
    titleBar->setObjectName(QStringLiteral("aboutTitleBar"));
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);

    // A QStackedWidget shows the first page added to it, so the busy page has to go in before the
    // content.
    m_body = new QStackedWidget(this);
    layout->addWidget(m_body, 1);

    m_loading = new QWidget(m_body);
    m_loading->setObjectName(QStringLiteral("aboutLoading"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    QProgressBar *progress = busyBar(m_loading);
    progress->setObjectName(QStringLiteral("aboutProgress"));
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);

    // buildContent() also assigns m_version, m_tagline and m_notice, which the callbacks below use
    // without a null check. Keep this call ahead of the watch() calls.
    m_loaded = pageScrollArea(buildContent(), m_body);
    m_loaded->setObjectName(QStringLiteral("aboutContent"));
    m_body->addWidget(m_loaded);

    m_watcher->watch(appVersionProvider, [this](const AsyncState<QString> &version) {
        // If the version goes back to loading later, the whole content gives way to the busy page
        // again, not only the version line.
        if (version.isLoading()) {
            m_body->setCurrentWidget(m_loading);
            return;
        }
        // Without package information the page still shows everything else.
        m_version->setText(QStringLiteral("Version ") + version.valueOrNone().value_or(QString()));
        // Without a value the text above is just "Version " with nothing after it, so the label is
        // hidden.
        m_version->setVisible(version.hasValue());
        m_body->setCurrentWidget(m_loaded);
    });
    m_watcher->watch(copyProvider(QStringLiteral("about.tagline")),
                     [this](const QString &tagline) { m_tagline->setText(tagline); });
    m_watcher->watch(copyProvider(QStringLiteral("about.notice")), [this](const QString &notice) {
        // Trimmed first so that a notice of only spaces or line breaks counts as empty and leaves
        // no blank label on the page.
        const QString text = notice.trimmed();
        m_notice->setText(text);
        m_notice->setVisible(!text.isEmpty());
    });
}

// Returns a widget without a parent, so the caller must hand it to an owner; the constructor
// passes it to the scroll area. Everything created below hangs under this widget and goes with it.
QWidget *AboutScreen::buildContent()
{
    auto *content = new QWidget();
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(20, 24, 20, 24);
    outer->setSpacing(0);

    auto *column = new QWidget(content);
    column->setMaximumWidth(kContentMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Without an alignment the column takes the width up to its maximum, centred.
    outer->addWidget(column);
    // Takes the spare height on a tall window, which keeps the column at the top instead of
    // spreading it out.
    outer->addStretch(1);

    auto *panel = new NeuPanel(column);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 20, 16, 20);
    panelLayout->setSpacing(6);
    auto *icon = new IconView(QStringLiteral("radio"), 72, panel);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    panelLayout->addWidget(icon, 0, Qt::AlignHCenter);
    panelLayout->addSpacing(6);
    auto *name = centredText(QStringLiteral("Mirelune"), NeuTextRole::headline, panel);
    name->setObjectName(QStringLiteral("aboutName"));
    panelLayout->addWidget(name);
    // Created empty, like the tagline and the notice below; the watchers in the constructor fill
    // them in.
    m_version = centredText(QString(), NeuTextRole::listSubtitle, panel);
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    panelLayout->addWidget(m_version);
    auto *build = centredText(buildLine(), NeuTextRole::label, panel);
    build->setObjectName(QStringLiteral("aboutBuild"));
    panelLayout->addWidget(build);
    panelLayout->addSpacing(8);
    m_tagline = centredText(QString(), NeuTextRole::body, panel);
    m_tagline->setObjectName(QStringLiteral("aboutTagline"));
    panelLayout->addWidget(m_tagline);
    layout->addWidget(panel);

    m_notice = centredText(QString(), NeuTextRole::label, column);
    m_notice->setObjectName(QStringLiteral("aboutNotice"));
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow the interaction flags: setting keyboard selection makes QLabel switch itself to
    // click focus, which would leave the notice out of reach of the Tab key.
    m_notice->setFocusPolicy(Qt::StrongFocus);
    // Hidden until a notice with text arrives, so the layout reserves no room for it.
    m_notice->hide();
    layout->addWidget(m_notice);

    // The feedback button ("Send feedback", filled, feedback icon) goes here once the feedback page exists.

    auto *legal = new QWidget(column);
    legal->setObjectName(QStringLiteral("aboutLegal"));
    auto *legalLayout = new QHBoxLayout(legal);
    legalLayout->setContentsMargins(0, 0, 0, 0);
    legalLayout->setSpacing(8);
    auto *privacy = new QPushButton(QStringLiteral("Privacy Policy"), legal);
    privacy->setObjectName(QStringLiteral("privacyButton"));
    auto *terms = new QPushButton(QStringLiteral("Terms of Service"), legal);
    terms->setObjectName(QStringLiteral("termsButton"));
    // This stretch and the one after the loop share the spare width equally, which centres the
    // pair of buttons.
    legalLayout->addStretch(1);
    for (QPushButton *button : {privacy, terms}) {
        button->setProperty("neuVariant", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        legalLayout->addWidget(button);
    }
    legalLayout->addStretch(1);
    connect(privacy, &QPushButton::clicked, this, [this]() { openWebsitePage(QStringLiteral("/privacy.html")); });
    connect(terms, &QPushButton::clicked, this, [this]() { openWebsitePage(QStringLiteral("/terms.html")); });
    layout->addWidget(legal);
    return content;
}

// The path must start with a slash, since none is added. All trailing slashes of the configured
// site are removed first: a site ending in two slashes joined with "/terms.html" still has exactly
// one between host and page.
QUrl AboutScreen::websitePage(const QString &path)
{
    QString site = QString::fromUtf8(build::websiteUrl);
    while (site.endsWith(u'/'))
        site.chop(1);
    return QUrl(site + path);
}

// The opener is looked up at each click and not stored, so the one the registry gives at that
// moment is used.
void AboutScreen::openWebsitePage(const QString &path)
{
    // Nothing to tell the user when the system cannot open it.
    m_registry.read(urlOpenerProvider)->open(websitePage(path));
}

} // namespace mirelune
