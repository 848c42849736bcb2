#pragma once

#include <QAbstractButton>

class QPainter;

namespace mirelune {

// A round button showing one Material icon in the content colour of where it sits; a ring shows keyboard focus.
class NeuIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    NeuIconButton(const QString &iconName, const QString &toolTip, QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_iconName; }
    // The icon's size in pixels (24 by default); the button keeps an 8-pixel margin round it.
    void setGlyphSize(int size);
    QSize sizeHint() const override { return QSize(m_glyph + 16, m_glyph + 16); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    int m_glyph = 24;
};

struct NeuColors;

// The round hover and press wash and the keyboard focus ring every round icon button draws under its icon.
void paintIconButtonChrome(QPainter &painter, const QAbstractButton &button, const NeuColors &colors);

} // namespace mirelune
