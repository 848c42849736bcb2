/*
 * Turns a set of design colours into what Qt needs to show them and installs the result on the
 * application or on one widget tree. neuStyleSheet fills a fixed template with colours, widths and
 * fonts; buildNeuTheme adds a palette and default font from the same colours. Both applyTo
 * overloads store the colours first, then set palette, font and style sheet, and end with
 * refreshSubtree. That last step serves painted widgets and OnAccentTheme areas, which work from
 * the stored colours.
 */
#include "theme/neutheme.h"

#include "theme/neutype.h"
#include "theme/onaccenttheme.h"

#include <QApplication>
#include <QWidget>

#include <cmath>

namespace mirelune {

namespace {

QString px(double value)
{
    return QString::number(qRound(value)) + QStringLiteral("px");
}

// Fills %{name} placeholders; keeps the style sheet readable as one block.
QString fill(QString text, const QList<std::pair<QString, QString>> &values)
{
    // The closing brace is part of the searched text, so %{radius} does not match inside
    // %{radiusLarge}. Pairs are applied one after another, so a value that itself held a
    // placeholder would be filled by a later pair. A placeholder without a pair stays in the sheet
    // as written.
    for (const auto &[name, value] : values)
        text.replace(QStringLiteral("%{") + name + u'}', value);
    return text;
}

} // namespace

QString cssColor(const QColor &color)
{
    // Alpha is written on the 0 to 255 scale: black at alpha 120 gives "rgba(0, 0, 0, 120)".
    const QColor c = color.toRgb();
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Zero or less means no outline, and a positive width gives at least one pixel: 0.3 becomes 1
// instead of vanishing, and 2.5 becomes 3.
int cssBorderWidth(double width)
{
    return width <= 0 ? 0 : std::max(1, qRound(width));
}

QString neuStyleSheet(const NeuColors &colors)
{
    const NeuTokens &t = colors.tokens;
    // The built-in border width of 2.5 gives bw 3 and focusBw 4. Without a border both are 0.
    const int bw = cssBorderWidth(t.borderWidth);
    // Focus thickens the outline by half a pixel; in whole pixels that is one more whenever there is an outline.
    const int focusBw = bw == 0 ? 0 : std::max(bw + 1, cssBorderWidth(t.borderWidth + 0.5));
    // The template is built once and keeps its placeholders; fill works on a copy, so the next
    // theme starts from unfilled text. Order matters: between rules of equal weight the later one
    // wins. Text buttons carry a transparent outline of the focus width at rest, so focus changes
    // its colour and not their size. Chips and segments keep the normal width on focus and
    // underline the label instead. Segments drop their left border so that neighbours share one
    // line, and "first" and "only" put it back.
    static const QString sheet = QStringLiteral(R"(
* { font-family: "Inter"; }
QWidget { color: %{ink}; }
QDialog, QMainWindow, QWidget[neuPage="true"] { background-color: %{paper}; }
QLabel { %{fontBody} }
QPushButton {
  background-color: %{accent}; color: %{onAccent}; border: %{bw} solid %{ink}; border-radius: %{radius};
  padding: 8px 18px; %{fontButton}
}
QPushButton:disabled { background-color: %{tabStrip}; color: %{inkFaint}; border-color: %{inkFaint}; }
QPushButton[neuVariant="outlined"] { background-color: %{paper}; color: %{ink}; }
QPushButton[neuVariant="text"] { background-color: transparent; color: %{ink}; }
QPushButton[neuVariant="fab"] { border-radius: %{radiusLarge}; padding: 14px; font-size: 24px; }
QPushButton:focus { border-width: %{focusBw}; padding: %{focusPadV} %{focusPadH}; }
QPushButton[neuVariant="text"] { border: %{focusBw} solid transparent; padding: 6px 8px; }
QPushButton[neuVariant="text"]:focus { border-color: %{ink}; }
QPushButton[neuVariant="fab"]:focus { padding: %{focusPadFab}; }
QPushButton[neuTone="error"] { color: %{error}; border-color: %{error}; }
QPushButton[neuVariant="text"][neuTone="error"] { border-color: transparent; }
QPushButton[neuVariant="text"][neuTone="error"]:focus { border-color: %{error}; }
QPushButton[neuVariant="drawerItem"] {
  background-color: transparent; color: %{ink}; border: %{focusBw} solid transparent; text-align: left;
  padding: 10px 12px; %{fontListTitle}
}
QPushButton[neuVariant="drawerItem"]:hover { background-color: %{tabStrip}; }
QPushButton[neuVariant="drawerItem"]:checked { background-color: %{accent}; color: %{onAccent}; border-color: %{ink}; }
QPushButton[neuVariant="drawerItem"]:focus { border-color: %{ink}; border-style: dashed; }
QPushButton[neuVariant="chip"] {
  background-color: %{accent3}; color: %{onAccent}; padding: 4px 12px; %{fontChip}
}
QPushButton[neuVariant="chip"][checkable="true"] { background-color: %{paper}; color: %{ink}; }
QPushButton[neuVariant="chip"]:checked { background-color: %{accent3}; color: %{onAccent}; }
QPushButton[neuVariant="segment"] {
  background-color: %{paper}; color: %{ink}; border-radius: 0px; border-left-width: 0px; padding: 6px 16px;
  %{fontSegment}
}
QPushButton[neuVariant="segment"]:checked { background-color: %{accent}; color: %{onAccent}; }
QPushButton[neuVariant="chip"]:focus, QPushButton[neuVariant="segment"]:focus {
  border-top-width: %{bw}; border-right-width: %{bw}; border-bottom-width: %{bw}; text-decoration: underline;
}
QPushButton[neuVariant="chip"]:focus { border-left-width: %{bw}; }
QPushButton[neuSegment="first"] {
  border-left-width: %{bw}; border-top-left-radius: %{radius}; border-bottom-left-radius: %{radius};
}
QPushButton[neuSegment="last"] { border-top-right-radius: %{radius}; border-bottom-right-radius: %{radius}; }
QPushButton[neuSegment="only"] { border-left-width: %{bw}; border-radius: %{radius}; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QTimeEdit, QDateEdit {
  background-color: %{paper}; color: %{ink}; border: %{bw} solid %{ink}; border-radius: %{radius};
  padding: 6px 10px; %{fontField} selection-background-color: %{accent}; selection-color: %{onAccent};
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QTimeEdit:focus, QDateEdit:focus {
  border-width: %{focusBw};
}
QLineEdit[neuError="true"], QPlainTextEdit[neuError="true"] { border-color: %{error}; }
QComboBox {
  background-color: %{paper}; color: %{ink}; border: %{bw} solid %{ink}; border-radius: %{radius};
  padding: 6px 10px; %{fontField}
}
QComboBox::drop-down { border: none; width: 28px; }
QComboBox::down-arrow { image: none; width: 0px; height: 0px; }
QComboBox QAbstractItemView {
  background-color: %{paper}; color: %{ink}; border: %{bw} solid %{ink}; selection-background-color: %{tabStrip};
  selection-color: %{ink}; outline: none;
}
QMenu { background-color: %{paper}; color: %{ink}; border: %{bw} solid %{ink}; padding: 4px; }
QMenu::item { padding: 6px 16px; border-radius: %{radius}; }
QMenu::item:selected { background-color: %{tabStrip}; }
QToolTip { background-color: %{paper}; color: %{ink}; border: %{bw} solid %{ink}; }
QListView, QListWidget, QTreeView, QTableView { background-color: %{paper}; color: %{ink}; border: none; }
QListView::item, QListWidget::item { padding: 6px; %{fontListTitle} }
QListView::item:selected, QListWidget::item:selected { background-color: %{tabStrip}; color: %{ink}; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { background-color: %{ink}; border: none; }
QFrame[frameShape="4"] { min-height: 2px; max-height: 2px; }
QFrame[frameShape="5"] { min-width: 2px; max-width: 2px; }
QScrollBar:vertical { background: %{paper}; width: 12px; margin: 0px; }
QScrollBar::handle:vertical { background: %{ink}; border-radius: 4px; min-height: 24px; margin: 2px; }
QScrollBar:horizontal { background: %{paper}; height: 12px; margin: 0px; }
QScrollBar::handle:horizontal { background: %{ink}; border-radius: 4px; min-width: 24px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QProgressBar { background-color: %{paper}; border: %{bw} solid %{ink}; border-radius: %{radius}; }
QProgressBar::chunk { background-color: %{accent}; }
)");
    // The roles come last: a widget given a role keeps it over the rules for its class above.
    static const QString typeScale = neuTypeStyleSheet();
    // With bw 3 and focusBw 4 the focus paddings are 7px, 17px and 13px; vertically 3 + 8 at rest
    // and 4 + 7 in focus both make 11. The 8, 18 and 14 repeat paddings written in the template,
    // so the two places must change together. Font values already end in a semicolon, which is why
    // the template puts none after them.
    return fill(sheet + typeScale,
                {
                    {QStringLiteral("fontBody"), neuFontCss(NeuTextRole::body)},
                    {QStringLiteral("fontButton"), neuFontCss(NeuTextRole::titleMedium)},
                    {QStringLiteral("fontListTitle"), neuFontCss(NeuTextRole::listTitle)},
                    {QStringLiteral("fontChip"), neuFontCss(NeuTextRole::labelLarge)},
                    {QStringLiteral("fontSegment"), neuFontCss(NeuTextRole::titleSmall)},
                    {QStringLiteral("fontField"), neuFontCss(NeuTextRole::bodyLarge)},
                    {QStringLiteral("ink"), cssColor(colors.ink)},
                    {QStringLiteral("inkFaint"), cssColor(withAlpha(colors.ink, 120))},
                    {QStringLiteral("paper"), cssColor(colors.paper)},
                    {QStringLiteral("tabStrip"), cssColor(colors.tabStrip)},
                    {QStringLiteral("accent"), cssColor(t.accent)},
                    {QStringLiteral("accent3"), cssColor(t.accent3)},
                    {QStringLiteral("onAccent"), cssColor(t.onAccent)},
                    {QStringLiteral("error"), cssColor(t.error)},
                    {QStringLiteral("focusBw"), QString::number(focusBw) + QStringLiteral("px")},
                    // A focused button keeps its outer size: the thicker outline eats into the padding.
                    {QStringLiteral("focusPadV"), QString::number(8 - (focusBw - bw)) + QStringLiteral("px")},
                    {QStringLiteral("focusPadH"), QString::number(18 - (focusBw - bw)) + QStringLiteral("px")},
                    {QStringLiteral("focusPadFab"), QString::number(14 - (focusBw - bw)) + QStringLiteral("px")},
                    {QStringLiteral("bw"), QString::number(bw) + QStringLiteral("px")},
                    {QStringLiteral("radiusLarge"), px(t.radiusLarge)},
                    {QStringLiteral("radius"), px(t.radius)},
                });
}

// Resolves the colours for one brightness and hands over to the other overload, so the two ways in
// cannot drift apart.
NeuTheme buildNeuTheme(const NeuTokens &tokens, Brightness brightness)
{
    return buildNeuTheme(NeuColors::of(tokens, brightness));
}

NeuTheme buildNeuTheme(const NeuColors &colors)
{
    NeuTheme theme;
    theme.colors = colors;
    QPalette &p = theme.palette;
    const NeuTokens &t = colors.tokens;
    // setColor without a group writes the active, inactive and disabled groups alike.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase})
        p.setColor(role, colors.paper);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText, QPalette::Link,
                      QPalette::LinkVisited})
        p.setColor(role, colors.ink);
    p.setColor(QPalette::AlternateBase, colors.tabStrip);
    p.setColor(QPalette::Highlight, t.accent);
    p.setColor(QPalette::HighlightedText, t.onAccent);
    p.setColor(QPalette::BrightText, t.error);
    p.setColor(QPalette::PlaceholderText, withAlpha(colors.ink, 140));
    for (auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        p.setColor(role, colors.ink);
    // Must follow the calls above, which also wrote the disabled group and would overwrite this
    // fainter ink. The alpha of 120 is the one inkFaint has in the style sheet, so disabled text
    // looks the same by either route.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, withAlpha(colors.ink, 120));
    theme.styleSheet = neuStyleSheet(colors);
    theme.font = neuFont(NeuTextRole::body);
    return theme;
}

namespace {

// Painted components read their colours at paint time; make them repaint, and let accent areas re-derive theirs.
void refreshSubtree(QWidget *root)
{
    // findChildren returns descendants but not root, so root is tested by itself. It goes first,
    // because accent areas below it derive their colours from what encloses them.
    if (auto *accent = qobject_cast<OnAccentTheme *>(root))
        accent->refresh();
    for (auto *accent : root->findChildren<OnAccentTheme *>())
        accent->refresh();
    // update() queues a paint event, so painting happens later, with the accent colours already
    // refreshed. Children are updated one by one because a child that is a window of its own is
    // not covered by its parent's repaint.
    root->update();
    for (auto *child : root->findChildren<QWidget *>())
        child->update();
}

} // namespace

void NeuTheme::applyTo(QApplication &app) const
{
    // Stored before the rest, so that code reacting to the palette, font or sheet change already
    // finds the new colours.
    app.setProperty("neuColors", QVariant::fromValue(colors));
    QApplication::setPalette(palette);
    QApplication::setFont(font);
    app.setStyleSheet(styleSheet);
    for (QWidget *top : QApplication::topLevelWidgets())
        refreshSubtree(top);
}

void NeuTheme::applyTo(QWidget *root) const
{
    // The colours are attached to root instead of the application, which leaves other windows as
    // they are. Palette, font and style sheet set on a widget reach its descendants. The root must
    // not be null.
    NeuColors::attach(root, colors);
    root->setPalette(palette);
    root->setFont(font);
    root->setStyleSheet(styleSheet);
    refreshSubtree(root);
}

} // namespace mirelune
