#include "CachedDropShadowEffect.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// Qt's blur, the one its stock drop shadow uses. Qt Widgets exports it but
// declares it in no public header: it is declared here as Qt's own headers
// do, inside Qt's namespace, so that a Qt built in a namespace links too.
QT_BEGIN_NAMESPACE
Q_WIDGETS_EXPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality,
                                   bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

CachedDropShadowEffect::CachedDropShadowEffect(QWidget *owner) : owner(owner) {}

void CachedDropShadowEffect::Renew()
{
    stale = true;
    update();
}

void CachedDropShadowEffect::draw(QPainter *painter)
{
    const QVector<QRect> outline = Outline();
    const bool renewed = stale || shadow.isNull() || outline != shadowOutline;
    if (renewed) {
        shadowOutline = outline;
        stale = false;
        BuildShadow();
    }

    // Qt asks an effect to draw what changed plus a margin (the shadow's
    // reach), and paints the parent's background again only under what
    // changed. With partial repaints on (for a widget that alone covers a
    // window's plain background), the effect paints that background itself
    // and draws just the region asked for: while a check runs only the log
    // and the progress bar change, and the rest of the group stays as it is.
    // Otherwise it draws the whole widget.
    const QRegion region = Exposed(painter);
    // A new shadow reaches beyond what changed: all of it is drawn next time.
    if (renewed && !region.isEmpty())
        owner->update();
    // Under a child that fills itself with an opaque background (the log's
    // page) neither the window's background nor the shadow can show: the
    // child paints over both, so neither is drawn there.
    const QRegion covered = OpaqueChildren();
    painter->save();
    if (!region.isEmpty()) {
        QWidget *window = owner->parentWidget();
        const QRegion uncovered = region - covered;
        painter->setClipRegion(uncovered, Qt::IntersectClip);
        painter->fillRect(uncovered.boundingRect(),
                          window->palette().brush(window->backgroundRole()));
    } else if (partialRepaints) {
        // The shadow stays within the widget: past it lie siblings (the status
        // bar) that repaint the window's background under themselves without
        // this widget, which would leave the shadow there one moment and not
        // the next.
        painter->setClipRegion(QRegion(owner->rect()) - covered, Qt::IntersectClip);
    } else if (!covered.isEmpty()) {
        const QRect reach = boundingRectFor(owner->rect()).toAlignedRect();
        painter->setClipRegion(QRegion(reach) - covered, Qt::IntersectClip);
    }
    if (!shadow.isNull()) {
        painter->setWorldTransform(QTransform());
        painter->drawImage(shadowPosition, shadow);
    }
    painter->restore();
    // Render through this painter: drawSource() would let a nested effect
    // (the menu bar's) open a second painter on the same device. render()
    // puts the region's top left corner at the offset it is given.
    owner->render(painter, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
}

QRegion CachedDropShadowEffect::Exposed(const QPainter *painter) const
{
    const QWidget *window = owner->parentWidget();
    if (!partialRepaints || !window || !window->isWindow() ||
        window->palette().brush(window->backgroundRole()).style() != Qt::SolidPattern)
        return QRegion();
    const QPaintEngine *engine = painter->paintEngine();
    const QRegion clip = engine ? engine->systemClip() : QRegion();
    if (clip.isEmpty() || painter->deviceTransform().type() > QTransform::TxTranslate)
        return QRegion();
    // The system clip is in device coordinates; the widget starts where the
    // painter maps its origin. Outside the widget (its shadow over a sibling)
    // nothing is drawn again.
    const QPoint origin = painter->deviceTransform().map(QPointF()).toPoint();
    const QRegion exposed = clip.translated(-origin) & owner->rect();
    return exposed == QRegion(owner->rect()) ? QRegion() : exposed;
}

QRegion CachedDropShadowEffect::OpaqueChildren() const
{
    QRegion covered;
    const auto children = owner->findChildren<QWidget *>();
    for (const QWidget *child : children) {
        if (!child->autoFillBackground() || child->testAttribute(Qt::WA_TranslucentBackground) ||
            !child->palette().brush(child->backgroundRole()).isOpaque() ||
            !child->isVisibleTo(owner))
            continue;
        // Within every widget between it and the owner, none of them drawn
        // through an effect of its own (which may let what lies under show).
        QRect area = child->rect();
        bool plain = true;
        for (const QWidget *w = child; plain && w != owner; w = w->parentWidget()) {
            plain = !w->graphicsEffect() && !w->isWindow();
            area = QRect(w->mapToParent(area.topLeft()), area.size()) &
                   QRect(QPoint(), w->parentWidget()->size());
        }
        if (plain)
            covered += area;
    }
    return covered;
}

QVector<QRect> CachedDropShadowEffect::Outline() const
{
    QVector<QRect> outline{owner->rect()};
    const auto children = owner->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children)
        outline.append(child->isVisible() ? child->geometry() : QRect());
    return outline;
}

void CachedDropShadowEffect::BuildShadow()
{
    QPoint position;
    const QPixmap source =
        sourcePixmap(Qt::DeviceCoordinates, &position, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) {
        shadow = QImage();
        return;
    }
    ++blurs;
    // The stock effect's own steps: the source's alpha, blurred by Qt's blur,
    // filled with the shadow's colour.
    QImage alpha(source.size(), QImage::Format_ARGB32_Premultiplied);
    alpha.setDevicePixelRatio(source.devicePixelRatioF());
    alpha.fill(0);
    QPainter painter(&alpha);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, source);
    painter.end();
    shadow = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(source.devicePixelRatioF());
    shadow.fill(0);
    painter.begin(&shadow);
    qt_blurImage(&painter, alpha, blurRadius(), false, true);
    painter.end();
    painter.begin(&shadow);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shadow.rect(), color());
    painter.end();
    shadowPosition = position + offset().toPoint();
}
