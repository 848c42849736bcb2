/*
 * Builds a modal form around one address field and lets only an acceptable address leave it. The
 * same static check decides whether the suggestion is filled in, whether Play is enabled after an
 * edit and whether an accept goes through. On success the dialog closes first and then emits the
 * trimmed address; playing it is left to whoever is connected.
 */
#include "app/openstreamdialog.h"

#include "theme/neutype.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace mirelune {

OpenStreamDialog::OpenStreamDialog(const QString &suggestion, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("openStreamDialog"));
    setWindowTitle(QStringLiteral("Open stream"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Open stream"), this);
    setNeuTextRole(title, NeuTextRole::title);
    layout->addWidget(title);
    auto *text =
        new QLabel(QStringLiteral("The address of a radio stream or a playlist (.pls, .m3u, .m3u8, .xspf)."), this);
    text->setWordWrap(true);
    text->setMinimumWidth(480);
    layout->addWidget(text);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("openStreamAddress"));
    m_address->setPlaceholderText(QStringLiteral("https://"));
    m_address->setClearButtonEnabled(true);
    m_address->setAccessibleName(QStringLiteral("Stream address"));
    text->setBuddy(m_address);
    if (acceptable(suggestion))
        m_address->setText(suggestion.trimmed());
    layout->addWidget(m_address);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("openStreamCancel"));
    cancel->setProperty("neuVariant", QStringLiteral("text"));
    m_play = new QPushButton(QStringLiteral("Play"));
    m_play->setObjectName(QStringLiteral("openStreamPlay"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(m_play, QDialogButtonBox::AcceptRole);
    m_play->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        // A second guard beside the disabled button, so openRequested never carries an address
        // that fails the check.
        if (!acceptable(address()))
            return;
        accept();
        Q_EMIT openRequested(address());
    });
    layout->addWidget(buttons);
    connect(m_address, &QLineEdit::textChanged, this, &OpenStreamDialog::updateState);
    // The text was set before textChanged was connected, so the button needs this first update; an
    // empty field starts with Play disabled.
    updateState();
    m_address->setFocus(Qt::OtherFocusReason);
    // A filled-in suggestion starts out selected, so typing or pasting replaces it.
    m_address->selectAll();
}

bool OpenStreamDialog::acceptable(const QString &text)
{
    // Trimmed first, so an address copied with a trailing newline passes. A bare host name fails,
    // as it has no scheme from the list.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("icy"),
                                     QStringLiteral("icyx")};
    return url.isValid() && schemes.contains(url.scheme().toLower()) && !url.host().isEmpty();
}

QString OpenStreamDialog::address() const
{
    return m_address->text().trimmed();
}

void OpenStreamDialog::updateState()
{
    m_play->setEnabled(acceptable(address()));
}

} // namespace mirelune
