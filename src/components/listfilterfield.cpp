/*
 * Sets up a line edit with a hint, a leading theme icon and a clear button, and forwards
 * textChanged, which setText also fires, as its own signal.
 */
#include "components/listfilterfield.h"

#include <QAction>
#include <QIcon>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

ListFilterField::ListFilterField(const QString &hint, QWidget *parent, Icon icon) : QLineEdit(parent)
{
    setObjectName(u"listFilterField"_s);
    setPlaceholderText(hint);
    setClearButtonEnabled(true);
    setFrame(true);
    addAction(QIcon::fromTheme(icon == Icon::Filter ? u"view-filter"_s : u"edit-find"_s), LeadingPosition);
    connect(this, &QLineEdit::textChanged, this, &ListFilterField::changed);
}

} // namespace mirelune
