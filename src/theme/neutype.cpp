/*
 * Keeps the type scale in one table and derives fonts, role names and style-sheet rules from it.
 * Because neuFont and neuFontCss read the same entry, hand-painted text and styled widgets get the
 * same size and weight. setNeuTextRole ties a widget to its role through the neuText property,
 * which the rules from neuTypeStyleSheet select on.
 */
#include "theme/neutype.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace mirelune {

namespace {

struct RoleEntry {
    NeuTextRole role;
    const char *name;
    NeuTextStyle style;
};

// The one table of sizes (logical pixels) and weights.
constexpr RoleEntry kScale[] = {
    {NeuTextRole::display, "display", {36, QFont::Black}},
    {NeuTextRole::headline, "headline", {24, QFont::ExtraBold}},
    {NeuTextRole::nowPlaying, "nowPlaying", {24, QFont::Bold}},
    {NeuTextRole::title, "title", {20, QFont::ExtraBold}},
    {NeuTextRole::heading, "heading", {18, QFont::Bold}},
    {NeuTextRole::titleMedium, "titleMedium", {16, QFont::Bold}},
    {NeuTextRole::listTitle, "listTitle", {16, QFont::DemiBold}},
    {NeuTextRole::bodyLarge, "bodyLarge", {16, QFont::Medium}},
    {NeuTextRole::titleSmall, "titleSmall", {14, QFont::Bold}},
    {NeuTextRole::labelLarge, "labelLarge", {14, QFont::DemiBold}},
    {NeuTextRole::tab, "tab", {14, QFont::Medium}},
    {NeuTextRole::tabSelected, "tabSelected", {14, QFont::ExtraBold}},
    {NeuTextRole::body, "body", {14, QFont::Medium}},
    {NeuTextRole::listSubtitle, "listSubtitle", {14, QFont::Medium}},
    {NeuTextRole::bodySmall, "bodySmall", {13, QFont::Medium}},
    {NeuTextRole::label, "label", {12, QFont::DemiBold}},
    {NeuTextRole::caption, "caption", {12, QFont::Medium}},
    {NeuTextRole::labelSmall, "labelSmall", {11, QFont::Bold}},
    {NeuTextRole::badge, "badge", {11, QFont::Black}},
    {NeuTextRole::tick, "tick", {9, QFont::Medium}},
};

// A role missing from the table gets the first entry, display, so a new enum value needs a row
// here or its text appears at 36 pixels.
const RoleEntry &entryOf(NeuTextRole role)
{
    for (const RoleEntry &entry : kScale)
        if (entry.role == role)
            return entry;
    return kScale[0];
}

} // namespace

const QList<NeuTextRole> &neuTextRoles()
{
    // Built on the first call in table order, so the order of the rows decides the order callers
    // see.
    static const QList<NeuTextRole> roles = [] {
        QList<NeuTextRole> out;
        for (const RoleEntry &entry : kScale)
            out << entry.role;
        return out;
    }();
    return roles;
}

NeuTextStyle neuTextStyle(NeuTextRole role)
{
    return entryOf(role).style;
}

QString neuTextRoleName(NeuTextRole role)
{
    return QString::fromLatin1(entryOf(role).name);
}

QFont neuFont(NeuTextRole role)
{
    const NeuTextStyle style = neuTextStyle(role);
    QFont f(QStringLiteral("Inter"));
    // Set in pixels, not points, to agree with the px sizes neuFontCss writes.
    f.setPixelSize(style.pixelSize);
    f.setWeight(style.weight);
    return f;
}

QString neuFontCss(NeuTextRole role)
{
    const NeuTextStyle style = neuTextStyle(role);
    // Style sheets take CSS weights, which are QFont's weights.
    return QStringLiteral("font-size: %1px; font-weight: %2;").arg(style.pixelSize).arg(int(style.weight));
}

void setNeuTextRole(QWidget *widget, NeuTextRole role)
{
    widget->setProperty("neuText", neuTextRoleName(role));
    widget->setFont(neuFont(role));
    // Property selectors are matched when a widget is polished; one already shown is matched again.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // Runs after the property is set, since polishing is when the new neuText value is
        // matched. A widget not yet polished needs no such step.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

QString neuTypeStyleSheet()
{
    QString sheet;
    // The tick role, for example, gives *[neuText="tick"] { font-size: 9px; font-weight: 500; }.
    for (const RoleEntry &entry : kScale)
        sheet += QStringLiteral("*[neuText=\"%1\"] { %2 }\n").arg(QLatin1String(entry.name), neuFontCss(entry.role));
    return sheet;
}

} // namespace mirelune
