#ifndef CACHEDDROPSHADOWEFFECT_H
#define CACHEDDROPSHADOWEFFECT_H

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QVector>

class QWidget;

// A drop shadow that blurs its widget's outline once and then reuses it: the
// stock effect renders the whole widget into a pixmap and blurs it again on
// every update of any child, and a blur costs far more than the update. The
// outline changes when the widget or one of its children moves, resizes,
// shows or hides, which renews the shadow by itself; what the widget paints
// itself (a status bar's message) renews it through Renew().
class CachedDropShadowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT

public:
    explicit CachedDropShadowEffect(QWidget *owner);

    // The widget now paints something else: blur again at the next paint.
    void Renew();
    // Draw only the part Qt asks for, painting the parent's background under
    // it: right only for a widget whose parent is a window with a plain
    // background that no other widget draws over (a main window's central
    // widget). Off by default.
    void SetPartialRepaints(bool on) { partialRepaints = on; }
    // How often the shadow has been blurred so far.
    int BlurCount() const { return blurs; }

protected:
    void draw(QPainter *painter) override;

private:
    // The part of the widget to draw again, empty for all of it.
    QRegion Exposed(const QPainter *painter) const;
    QVector<QRect> Outline() const;
    // In the owner's coordinates: where children paint an opaque background
    // of their own over everything.
    QRegion OpaqueChildren() const;
    void BuildShadow();

    QWidget *owner;
    QImage shadow;
    QPoint shadowPosition;
    QVector<QRect> shadowOutline;
    bool stale = true;
    bool partialRepaints = false;
    int blurs = 0;
};

#endif // CACHEDDROPSHADOWEFFECT_H
