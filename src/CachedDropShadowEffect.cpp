#include "CachedDropShadowEffect.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>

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
    QImage alpha = source.toImage().convertToFormat(QImage::Format_Alpha8);
    const int radius = qMax(1, qRound(blurRadius() / 2.0));
    // Three box passes each way approximate a gaussian blur.
    for (int pass = 0; pass < 3; ++pass) {
        BoxBlur(alpha, radius, true);
        BoxBlur(alpha, radius, false);
    }
    const QColor tint = color();
    shadow = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *in = alpha.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            const int a = in[x] * tint.alpha() / 255;
            out[x] = qRgba(tint.red() * a / 255, tint.green() * a / 255, tint.blue() * a / 255, a);
        }
    }
    shadowPosition = position + offset().toPoint();
}

void CachedDropShadowEffect::BoxBlur(QImage &image, int radius, bool horizontal)
{
    uchar *bits = image.bits();
    const int stride = image.bytesPerLine();
    const int lines = horizontal ? image.height() : image.width();
    const int length = horizontal ? image.width() : image.height();
    const int lineStep = horizontal ? stride : 1;
    const int pixelStep = horizontal ? 1 : stride;
    const int span = 2 * radius + 1;
    QVector<uchar> line(length);
    for (int l = 0; l < lines; ++l) {
        uchar *first = bits + l * lineStep;
        for (int k = 0; k < length; ++k)
            line[k] = first[k * pixelStep];
        int sum = 0;
        for (int k = 0; k <= radius && k < length; ++k)
            sum += line[k];
        for (int k = 0; k < length; ++k) {
            first[k * pixelStep] = static_cast<uchar>(sum / span);
            const int leaving = k - radius;
            const int entering = k + radius + 1;
            sum -= (leaving >= 0) ? line[leaving] : 0;
            sum += (entering < length) ? line[entering] : 0;
        }
    }
}
