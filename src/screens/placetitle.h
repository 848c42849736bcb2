#pragma once

#include <QWidget>

class QLabel;

namespace mirelune {

// A page title on one line, with an optional smaller subtitle below it; both cut with an ellipsis.
class PlaceTitle final : public QWidget {
    Q_OBJECT
public:
    PlaceTitle(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString subtitle() const { return m_subtitle; }

    // Names joined with the separator of place trails (" › ").
    static QString joinTrail(const QStringList &names);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_title;
    QString m_subtitle;
    QLabel *m_titleLabel;
    QLabel *m_subtitleLabel;
};

} // namespace mirelune
