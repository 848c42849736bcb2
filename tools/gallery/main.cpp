/*
 * Shows the component galleries in one scrolling window, a light and a dark column side by side.
 * Each gallery gets its theme directly, not through the application, which is what allows both
 * brightnesses at once.
 */
#include "components/neugallery.h"
#include "components/neukitgallery.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace mirelune;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QScrollArea window;
    window.setWindowTitle(QStringLiteral("Mirelune component gallery"));
    // Lets the pages grow with the window; below their minimum size the area scrolls instead.
    window.setWidgetResizable(true);
    auto *pages = new QWidget();
    auto *layout = new QHBoxLayout(pages);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Light and dark side by side: the controls on top, the screen kit under them.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const NeuTheme theme = buildNeuTheme(NeuTokens::builtIn(), brightness);
        auto *column = new QWidget(pages);
        auto *stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto *gallery = new NeuGallery(column);
        // Two columns need at least 920 pixels, which fits the 960 set below.
        gallery->setMinimumWidth(460);
        gallery->applyTheme(theme);
        stack->addWidget(gallery);
        auto *kit = new NeuKitGallery(column);
        kit->applyTheme(theme);
        stack->addWidget(kit);
        layout->addWidget(column);
    }
    // The scroll area takes ownership of the pages, which have no parent until here.
    window.setWidget(pages);
    window.resize(960, 900);
    window.show();
    return app.exec();
}
