#pragma once

#include <functional>

class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace mirelune {

class NeuIconButton;
class NeuTitleBar;

// What every page pushed on the navigator shares.

// The page background and a column layout without margins, which every full-window page starts from.
QVBoxLayout *pageLayout(QWidget *page);

// A back button leading the title bar, and Esc on the page, both going back one page. Esc does nothing while a
// dialog is open: the dialog handles it.
NeuIconButton *addBackNavigation(QWidget *page, NeuTitleBar *titleBar);

// A frameless vertical scroll area on the page background around `content`, which gets the full width.
QScrollArea *pageScrollArea(QWidget *content, QWidget *parent);

// `column` laid into `content` with 24-pixel margins, no wider than `maxWidth` and centred when the window is wider,
// so that a now-playing page keeps a readable width.
void centredColumn(QWidget *content, QLayout *column, int maxWidth);

// Closes `page` after this frame, so that the change that made it pointless finishes first, when it is the top
// page then and `stillPointless` still holds. Calls while a close is pending do nothing more.
void closeWhenTop(QWidget *page, std::function<bool()> stillPointless);

// Whether a dialog is open over the window of `widget`.
bool dialogOpenOver(const QWidget *widget);

} // namespace mirelune
