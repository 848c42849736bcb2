#include "app/bootstrap.h"

#include <QApplication>
#include <QLabel>

namespace mirelune {

int runMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Mirelune"));
    label.show();
    return app.exec();
}

} // namespace mirelune
