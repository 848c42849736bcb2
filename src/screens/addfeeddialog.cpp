/*
 * Builds a modal dialog around one address field and leaves the text for the caller to collect.
 * The buttons only end the dialog as accepted or rejected; nothing here checks or loads the
 * address, so a caller reads url() after acceptance and has to handle an empty result itself.
 */
#include "screens/addfeeddialog.h"

#include "theme/neutype.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

AddFeedDialog::AddFeedDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("addFeedDialog"));
    setWindowTitle(QStringLiteral("Add podcast by URL"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Add podcast by URL"), this);
    setNeuTextRole(title, NeuTextRole::title);
    layout->addWidget(title);
    m_url = new QLineEdit(this);
    m_url->setObjectName(QStringLiteral("addFeedUrl"));
    m_url->setPlaceholderText(QStringLiteral("https://example.com/feed.xml"));
    m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_url->setAccessibleName(QStringLiteral("Feed address"));
    m_url->setMinimumWidth(420);
    layout->addWidget(m_url);

    // Made without a parent: addButton() below hands both buttons to the button box, which then
    // owns them.
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("addFeedCancel"));
    cancel->setProperty("neuVariant", QStringLiteral("text"));
    auto *add = new QPushButton(QStringLiteral("Add"));
    add->setObjectName(QStringLiteral("addFeedAdd"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(add, QDialogButtonBox::AcceptRole);
    // As the default button it is also triggered by Enter in the address field.
    add->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    m_url->setFocus(Qt::OtherFocusReason);
}

QString AddFeedDialog::url() const
{
    // A field that holds only spaces gives an empty string, just like an untouched one.
    return m_url->text().trimmed();
}

} // namespace mirelune
