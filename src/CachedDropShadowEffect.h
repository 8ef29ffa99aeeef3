#ifndef CACHEDDROPSHADOWEFFECT_H
#define CACHEDDROPSHADOWEFFECT_H

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVector>

class QWidget;

// A drop shadow that blurs its widget's outline once and then reuses it. The
// stock effect renders the whole widget into a pixmap and blurs it again on
// every update of any child, which on the central group box costs tens of
// milliseconds per log line. The outline changes when the widget or one of its
// children moves, resizes, shows or hides, which renews the shadow by itself;
// what the widget paints itself (a status bar's message) renews it through
// Renew().
class CachedDropShadowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT

public:
    explicit CachedDropShadowEffect(QWidget *owner);

    // The widget now paints something else: blur again at the next paint.
    void Renew();
    // How often the shadow has been blurred so far.
    int BlurCount() const { return blurs; }

protected:
    void draw(QPainter *painter) override;

private:
    QVector<QRect> Outline() const;
    void BuildShadow();

    QWidget *owner;
    QImage shadow;
    QPoint shadowPosition;
    QVector<QRect> shadowOutline;
    bool stale = true;
    int blurs = 0;
};

#endif // CACHEDDROPSHADOWEFFECT_H
