#pragma once

#include <QFont>
#include <QList>
#include <QString>

class QWidget;

namespace mirelune {

// The type scale. Every text the program shows takes its size and weight from one of these roles, in Inter:
// black and extra-bold for the large roles, bold titles, medium running text, semi-bold labels.
enum class NeuTextRole {
    display,      // 36 black: the largest type
    headline,     // 24 extra-bold: the name on the drawer and on full-window notices
    nowPlaying,   // 24 bold: the item on a now-playing screen
    title,        // 20 extra-bold: title bars and dialog titles
    heading,      // 18 bold: the name at the top of a detail page
    titleMedium,  // 16 bold: section headings, button labels, actions in lists
    listTitle,    // 16 semi-bold: the first line of a list row
    bodyLarge,    // 16 medium: text fields, menus, the line under a now-playing name
    titleSmall,   // 14 bold: segment labels, the player bar's title
    labelLarge,   // 14 semi-bold: chips, banners, snack bars, small controls
    tab,          // 14 medium: a tab
    tabSelected,  // 14 extra-bold: the selected tab
    body,         // 14 medium: running text, the default
    listSubtitle, // 14 medium: the second line of a list row
    bodySmall,    // 13 medium: facts under a name (place, codec, author)
    label,        // 12 semi-bold: hints and small marks
    caption,      // 12 medium: the player bar's second line, field errors
    labelSmall,   // 11 bold: numbers over icons, elapsed times
    badge,        // 11 black: status tags (REC)
    tick,         // 9 medium: ruler labels
};

struct NeuTextStyle {
    int pixelSize = 14;
    QFont::Weight weight = QFont::Medium;

    bool operator==(const NeuTextStyle &) const = default;
};

// Every role, largest first.
const QList<NeuTextRole> &neuTextRoles();
NeuTextStyle neuTextStyle(NeuTextRole role);
// The role's name, as the `neuText` property carries it for the style sheet.
QString neuTextRoleName(NeuTextRole role);

// Inter in the role's size and weight, for text painted by hand.
QFont neuFont(NeuTextRole role);
// The role's size and weight as style-sheet declarations.
QString neuFontCss(NeuTextRole role);
// Gives a widget a role: its font, and the `neuText` property by which the theme's style sheet gives the same
// font to labels (the sheet's rules would otherwise override a label's own font).
void setNeuTextRole(QWidget *widget, NeuTextRole role);
// The style-sheet rules of every role, one per `neuText` value.
QString neuTypeStyleSheet();

} // namespace mirelune
