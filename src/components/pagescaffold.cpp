#include "components/pagescaffold.h"

#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/neutitlebar.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace mirelune {

QVBoxLayout *pageLayout(QWidget *page)
{
    page->setProperty("neuPage", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

NeuIconButton *addBackNavigation(QWidget *page, NeuTitleBar *titleBar)
{
    auto *back = new NeuIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back (Alt+Left)"));
    back->setObjectName(QStringLiteral("backButton"));
    QObject::connect(back, &NeuIconButton::clicked, page, [page]() {
        if (Navigator *navigator = Navigator::of(page))
            navigator->pop();
    });
    titleBar->setLeading(back);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, page, [page]() {
        if (dialogOpenOver(page))
            return;
        if (Navigator *navigator = Navigator::of(page))
            navigator->pop();
    });
    return back;
}

QScrollArea *pageScrollArea(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setProperty("neuPage", true);
    scroll->setAttribute(Qt::WA_StyledBackground);
    content->setProperty("neuPage", true);
    content->setAttribute(Qt::WA_StyledBackground);
    scroll->setWidget(content);
    return scroll;
}

bool dialogOpenOver(const QWidget *widget)
{
    if (QApplication::activeModalWidget())
        return true;
    const QWidget *window = widget->window();
    const QList<QDialog *> dialogs = window->findChildren<QDialog *>();
    return std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog *d) { return d->isVisible(); });
}

void centredColumn(QWidget *content, QLayout *column, int maxWidth)
{
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    auto *holder = new QWidget(content);
    holder->setMaximumWidth(maxWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    holder->setLayout(column);
    outer->addWidget(holder, 100);
    outer->addStretch();
}

void closeWhenTop(QWidget *page, std::function<bool()> stillPointless)
{
    static const char *const kPending = "mireluneClosePending";
    Navigator *navigator = Navigator::of(page);
    if (page->property(kPending).toBool() || !navigator || navigator->top() != page)
        return;
    page->setProperty(kPending, true);
    QTimer::singleShot(0, page, [page, stillPointless = std::move(stillPointless)]() {
        page->setProperty(kPending, false);
        Navigator *nav = Navigator::of(page);
        if (nav && nav->top() == page && stillPointless())
            nav->pop();
    });
}

} // namespace mirelune
