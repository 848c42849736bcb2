#include "components/neugallery.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>

using namespace mirelune;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Mirelune component gallery"));
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto *gallery = new NeuGallery(&window);
        gallery->setMinimumWidth(460);
        gallery->applyTheme(buildNeuTheme(NeuTokens::builtIn(), brightness));
        layout->addWidget(gallery);
    }
    window.resize(920, 900);
    window.show();
    return app.exec();
}
