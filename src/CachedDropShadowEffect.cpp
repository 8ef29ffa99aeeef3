#include "CachedDropShadowEffect.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>

// Qt's blur, the one its stock drop shadow uses (exported by Qt Widgets in
// Qt 5 and 6 alike, though not declared in a public header).
Q_DECL_IMPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality,
                                bool alphaOnly, int transposed = 0);

CachedDropShadowEffect::CachedDropShadowEffect(QWidget *owner) : owner(owner) {}

void CachedDropShadowEffect::Renew()
{
    stale = true;
    update();
}

void CachedDropShadowEffect::draw(QPainter *painter)
{
    const QVector<QRect> outline = Outline();
    if (stale || shadow.isNull() || outline != shadowOutline) {
        shadowOutline = outline;
        stale = false;
        BuildShadow();
    }
    if (!shadow.isNull()) {
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(shadowPosition, shadow);
        painter->setWorldTransform(restore);
    }
    // Render through this painter: drawSource() would let a nested effect
    // (the menu bar's) open a second painter on the same device.
    owner->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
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
