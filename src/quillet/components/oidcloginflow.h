#pragma once

class QDialog;
class QWidget;

namespace mirelune {

class ServiceRegistry;

// The interactive sign-in started from the interface: a waiting dialog that cannot be dismissed by clicking
// outside it, the browser sign-in behind it, and "Login failed: " with the error in a snack bar when it fails.
// "Cancel" (or Esc) ends the sign-in at once, without a message; a new one may start straight away. Returns the
// dialog.
QDialog *startOidcLoginFlow(ServiceRegistry &registry, QWidget *anchor);

} // namespace mirelune
