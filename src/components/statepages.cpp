/*
 * Keeps a loading page, a message page and an optional content page in one stack and switches
 * between them. The first two exist from construction; the content joins later through setContent,
 * which has to come before showContent for that to have an effect.
 */
#include "components/statepages.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mirelune {

QProgressBar *busyBar(QWidget *parent, int width)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 put the bar in its busy mode.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 8);
    return bar;
}

StatePages::StatePages(QWidget *parent) : QStackedWidget(parent)
{
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    auto *layout = new QVBoxLayout(m_loading);
    layout->addWidget(busyBar(m_loading), 0, Qt::AlignCenter);
    // The first page added becomes the current one, so the stack starts out loading.
    addWidget(m_loading);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("stateMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    addWidget(m_message);
}

void StatePages::showLoading()
{
    setCurrentWidget(m_loading);
}

void StatePages::showMessage(const QString &text)
{
    m_message->setText(text);
    setCurrentWidget(m_message);
}

void StatePages::setContent(QWidget *content)
{
    m_content = content;
    // The stack becomes the content's parent and stays on its current page.
    addWidget(content);
}

void StatePages::showContent()
{
    if (m_content)
        setCurrentWidget(m_content);
}

} // namespace mirelune
