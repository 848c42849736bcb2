#pragma once

#include <QString>

class QWidget;

namespace mirelune {

class ServiceRegistry;

// The page of a named route ("/settings", "/about", ...), or null when the name names no route.
QWidget *buildRoute(ServiceRegistry &registry, const QString &name);

// The route names this build knows.
QStringList routeNames();

} // namespace mirelune
