#pragma once

#include <QLineEdit>

namespace mirelune {

// A one-line filter field for lists that filter themselves: every change is reported at once, and a clear
// button empties it while it holds text.
class ListFilterField final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListFilterField)
public:
    enum class Icon { Filter, Search };

    explicit ListFilterField(const QString &hint, QWidget *parent = nullptr, Icon icon = Icon::Filter);

Q_SIGNALS:
    // The full text after every change, "" after a clear.
    void changed(const QString &text);
};

} // namespace mirelune
