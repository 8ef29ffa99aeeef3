// The application icon compiled into the program from its resource collection.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QtTest>

class tst_Icon : public QObject
{
    Q_OBJECT

private slots:
    void storedCompressed();
    void fileHoldsOne92x92ImageAt32Bits();
    void loadsWithAlpha();
};

void tst_Icon::storedCompressed()
{
    const QResource resource(QStringLiteral(":01.ico"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
}

// Read from the icon's own directory, independent of the image plugin.
void tst_Icon::fileHoldsOne92x92ImageAt32Bits()
{
    QFile file(QStringLiteral(":01.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.size() > 6 + 16);
    const auto u8 = [&bytes](int at) { return static_cast<quint8>(bytes.at(at)); };
    const auto u16 = [&u8](int at) { return u8(at) | (u8(at + 1) << 8); };
    QCOMPARE(u16(0), 0); // reserved
    QCOMPARE(u16(2), 1); // icon, not cursor
    QCOMPARE(u16(4), 1); // image count
    QCOMPARE(int(u8(6)), 92);
    QCOMPARE(int(u8(7)), 92);
    QCOMPARE(u16(6 + 6), 32); // bits per pixel
}

void tst_Icon::loadsWithAlpha()
{
    QImageReader reader(QStringLiteral(":01.ico"));
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(92, 92));
    QCOMPARE(image.depth(), 32);
    QVERIFY(image.hasAlphaChannel());

    // The way the program sets it as the window icon.
    const QIcon icon(QStringLiteral(":01.ico"));
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(92, 92)));
}

QTEST_MAIN(tst_Icon)
#include "tst_Icon.moc"
