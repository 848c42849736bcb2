/*
 * Lays out one sample of each control under a title bar and tab bar, with fixed texts and states.
 * The constructor builds the tree and gives the samples object names, which is how they can be
 * found later. applyTheme() relies on this: it looks up the floating button by name to give it an
 * icon, so that button has none until a theme is applied.
 */
#include "components/neugallery.h"

#include "components/iconpainter.h"
#include "components/iconview.h"
#include "components/neuchip.h"
#include "components/neudropdown.h"
#include "components/neupanel.h"
#include "components/neusegmentedbutton.h"
#include "components/neuslider.h"
#include "components/neusnackbar.h"
#include "components/neuswitch.h"
#include "components/neutabbar.h"
#include "components/neutitlebar.h"
#include "theme/neutype.h"
#include "theme/onaccenttheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// Returns the same pointer with its concrete type, so a widget can be created, named and assigned
// in one expression without losing access to its own methods.
template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel *text(const QString &content, NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    setNeuTextRole(label, role);
    return label;
}

// Puts the widgets side by side in a holder that becomes their parent, so callers may create them
// without one. The holder itself belongs to the given parent but still has to be added to a layout
// by the caller.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget *w : widgets) {
        w->setParent(holder);
        layout->addWidget(w);
    }
    // The trailing stretch takes the spare width, so the widgets stay packed at the left.
    layout->addStretch(1);
    return holder;
}

} // namespace

NeuGallery::NeuGallery(QWidget *parent) : QWidget(parent)
{
    setProperty("neuPage", true);
    // A plain QWidget subclass does not draw a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *titleBar = named(new NeuTitleBar(QStringLiteral("Mirelune"), this), "titleBar");
    titleBar->setLeading(named(new IconView(QStringLiteral("menu")), "titleBarIcon"));
    titleBar->addAction(new IconView(QStringLiteral("cast")));
    outer->addWidget(titleBar);

    auto *tabs = named(new NeuTabBar(this), "tabBar");
    for (const char *label : {"Browse", "My stations", "Recordings"})
        tabs->addTab(QString::fromLatin1(label));
    outer->addWidget(tabs);

    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(14);
    // The stretch factor hands the page all height left over by the title bar and the tabs.
    outer->addWidget(page, 1);

    layout->addWidget(text(QStringLiteral("Headline"), NeuTextRole::headline, page));
    layout->addWidget(text(QStringLiteral("Body text in Inter, medium weight."), NeuTextRole::body, page));

    auto *primary = named(new QPushButton(QStringLiteral("Play")), "primaryButton");
    auto *outlined = named(new QPushButton(QStringLiteral("Details")), "outlinedButton");
    // The variant is a dynamic property that style sheet selectors can match. The primary button
    // sets none and so shows the default look.
    outlined->setProperty("neuVariant", QStringLiteral("outlined"));
    auto *textButton = named(new QPushButton(QStringLiteral("Cancel")), "textButton");
    textButton->setProperty("neuVariant", QStringLiteral("text"));
    auto *fab = named(new QPushButton(), "fab");
    fab->setProperty("neuVariant", QStringLiteral("fab"));
    fab->setIconSize(QSize(24, 24));
    layout->addWidget(row(page, {primary, outlined, textButton, fab}));

    auto *chip = named(new NeuChip(QStringLiteral("jazz")), "chip");
    auto *chip2 = named(new NeuChip(QStringLiteral("news")), "chipChecked");
    // This has to come before setChecked(), which does nothing on a button that is not checkable.
    chip2->setCheckable(true);
    chip2->setChecked(true);
    auto *switchOn = named(new NeuSwitch(), "switchOn");
    switchOn->setChecked(true);
    auto *switchOff = named(new NeuSwitch(), "switchOff");
    layout->addWidget(row(page, {chip, chip2, switchOn, switchOff}));

    auto *segmented = named(
        new NeuSegmentedButton({QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month")}), "segmented");
    auto *icon = named(new IconView(QStringLiteral("radio"), 32), "icon");
    layout->addWidget(row(page, {segmented, icon}));

    auto *field = named(new QLineEdit(page), "textField");
    field->setPlaceholderText(QStringLiteral("Search stations"));
    layout->addWidget(field);
    auto *errorField = named(new QLineEdit(QStringLiteral("not a URL"), page), "textFieldError");
    errorField->setProperty("neuError", true);
    layout->addWidget(errorField);

    auto *dropdown = named(new NeuDropdown(page), "dropdown");
    dropdown->addItems({QStringLiteral("Germany"), QStringLiteral("France")});
    dropdown->setPlaceholderText(QStringLiteral("Country"));
    // Adding items to an empty combo box selects the first one, so the selection is cleared
    // afterwards to make the placeholder show.
    dropdown->setCurrentIndex(-1);
    layout->addWidget(dropdown);

    auto *slider = named(new NeuSlider(page), "slider");
    slider->setRange(0, 100);
    // In the range 0 to 100 this puts the thumb at 40 percent of the track.
    slider->setValue(40);
    layout->addWidget(slider);

    auto *divider = named(new QFrame(page), "divider");
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto *panel = named(new NeuPanel(page), "panel");
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(text(QStringLiteral("Radio Paradise"), NeuTextRole::listTitle, panel));
    panelLayout->addWidget(text(QStringLiteral("Eclectic, California"), NeuTextRole::listSubtitle, panel));
    layout->addWidget(panel);

    auto *snack = named(new NeuSnackBar(QStringLiteral("A new version of Mirelune is available.")), "snackBar");
    // The snack bar is created without a parent, so it is placed inside the page here and shown as
    // an ordinary item of the layout.
    snack->setParent(page);
    snack->setActionText(QStringLiteral("Update"));
    layout->addWidget(snack);
    // Surplus height collects below the last sample instead of spreading the controls apart.
    layout->addStretch(1);
}

void NeuGallery::applyTheme(const NeuTheme &theme)
{
    // The icon is built from the theme's colour at this moment, so a later theme needs another
    // call to recolour it.
    theme.applyTo(this);
    // The floating button carries its icon as a glyph in the on-accent colour.
    if (auto *fab = findChild<QPushButton *>(QStringLiteral("fab")))
        fab->setIcon(IconPainter::icon(QStringLiteral("add"), theme.colors.tokens.onAccent));
}

} // namespace mirelune
