/*
 * Finds and derives the colours a widget paints with. attach stores a set as a dynamic property,
 * and of(widget) searches the widget and its parents for it, then the application object, before
 * falling back to the built-in light set. on and lerp return new sets and leave stored ones alone.
 */
#include "theme/neucolors.h"

#include <QCoreApplication>
#include <QWidget>

namespace mirelune {

namespace {

constexpr char kProperty[] = "neuColors";

QColor blend(const QColor &a, const QColor &b, double t)
{
    // Linear per channel, alpha included: 0.2 to 0.6 at t = 0.25 gives 0.3.
    auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    const QColor ra = a.toRgb();
    const QColor rb = b.toRgb();
    return QColor::fromRgbF(mix(ra.redF(), rb.redF()), mix(ra.greenF(), rb.greenF()), mix(ra.blueF(), rb.blueF()),
                            mix(ra.alphaF(), rb.alphaF()));
}

} // namespace

NeuColors NeuColors::of(const NeuTokens &tokens, Brightness brightness)
{
    const NeuPalette &p = brightness == Brightness::dark ? tokens.dark : tokens.light;
    return NeuColors{tokens, p.ink, p.paper, p.tabStrip};
}

NeuColors NeuColors::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // An unset property reads as an invalid QVariant, which sends the search on to the parent.
        const QVariant v = w->property(kProperty);
        if (v.isValid())
            return v.value<NeuColors>();
    }
    if (QCoreApplication::instance()) {
        const QVariant v = QCoreApplication::instance()->property(kProperty);
        if (v.isValid())
            return v.value<NeuColors>();
    }
    return of(NeuTokens::builtIn(), Brightness::light);
}

void NeuColors::attach(QWidget *widget, const NeuColors &colors)
{
    widget->setProperty(kProperty, QVariant::fromValue(colors));
}

NeuColors NeuColors::on(const QColor &color) const
{
    // Paper and tab strip both become the surface colour.
    return NeuColors{tokens, tokens.onAccent, color, color};
}

NeuColors NeuColors::lerp(const NeuColors &from, const NeuColors &to, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // At exactly 0.5 the tokens are already those of `to`.
    return NeuColors{t < 0.5 ? from.tokens : to.tokens, blend(from.ink, to.ink, t), blend(from.paper, to.paper, t),
                     blend(from.tabStrip, to.tabStrip, t)};
}

QColor withAlpha(const QColor &color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

} // namespace mirelune
