// The log's time of day, "HH:mm:ss:zzz", from an offset looked up once a
// second: it must read as Qt's own local time does, also across summer-time
// changes, midnight and moments before the epoch.

#include "TimeStamp.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTime>
#include <QtTest>

#include <ctime>

namespace {

// Sets the process's local time zone. Qt's local time asks the C library,
// which reads TZ again only on tzset().
void SetZone(const QString &name, const QByteArray &posixRule)
{
    const bool known = QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + name);
    qputenv("TZ", known ? name.toLatin1() : posixRule);
    tzset();
    // TimeStamp keeps the offset of the last second it stamped; a moment in
    // another second makes it look the new zone up.
    TimeStamp::At(QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
}

qint64 Utc(int year, int month, int day, int h, int m, int s, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

QString Reference(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss:zzz"));
}

const QString Berlin = QStringLiteral("Europe/Berlin");
const QString NewYork = QStringLiteral("America/New_York");
const QString Kolkata = QStringLiteral("Asia/Kolkata");

QByteArray PosixRule(const QString &zone)
{
    if (zone == Berlin)
        return "CET-1CEST,M3.5.0,M10.5.0/3";
    if (zone == NewYork)
        return "EST5EDT,M3.2.0,M11.1.0";
    return "IST-5:30";
}

} // namespace

class tst_TimeStamp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void at_data();
    void at();
    void now_data();
    void now();

private:
    QByteArray savedZone;
    bool hadZone = false;
};

void tst_TimeStamp::initTestCase()
{
    hadZone = qEnvironmentVariableIsSet("TZ");
    savedZone = qgetenv("TZ");
}

void tst_TimeStamp::cleanupTestCase()
{
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    tzset();
}

void tst_TimeStamp::at_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected");

    // Berlin: CET +1, CEST +2 from 2024-03-31 01:00 UTC to 2024-10-27 01:00 UTC.
    QTest::newRow("Berlin, winter") << Berlin << Utc(2024, 1, 15, 11, 0, 0, 0) << "12:00:00:000";
    QTest::newRow("Berlin, summer") << Berlin << Utc(2024, 7, 15, 10, 0, 0, 0) << "12:00:00:000";
    QTest::newRow("Berlin, last ms before the clocks go forward")
        << Berlin << Utc(2024, 3, 31, 0, 59, 59, 999) << "01:59:59:999";
    QTest::newRow("Berlin, first ms after the clocks went forward")
        << Berlin << Utc(2024, 3, 31, 1, 0, 0, 0) << "03:00:00:000";
    QTest::newRow("Berlin, last ms before the clocks go back")
        << Berlin << Utc(2024, 10, 27, 0, 59, 59, 999) << "02:59:59:999";
    QTest::newRow("Berlin, first ms after the clocks went back")
        << Berlin << Utc(2024, 10, 27, 1, 0, 0, 0) << "02:00:00:000";
    QTest::newRow("Berlin, local midnight")
        << Berlin << Utc(2023, 12, 31, 23, 0, 0, 0) << "00:00:00:000";
    QTest::newRow("Berlin, last ms of the local day")
        << Berlin << Utc(2023, 12, 31, 22, 59, 59, 999) << "23:59:59:999";
    QTest::newRow("Berlin, UTC midnight in summer")
        << Berlin << Utc(2024, 7, 15, 0, 0, 0, 0) << "02:00:00:000";
    QTest::newRow("Berlin, epoch") << Berlin << qint64(0) << "01:00:00:000";
    QTest::newRow("Berlin, 1 ms before the epoch") << Berlin << qint64(-1) << "00:59:59:999";
    QTest::newRow("Berlin, 1 s before the epoch") << Berlin << qint64(-1000) << "00:59:59:000";
    QTest::newRow("Berlin, 1001 ms before the epoch") << Berlin << qint64(-1001) << "00:59:58:999";
    QTest::newRow("Berlin, before the epoch, first ms of a second")
        << Berlin << Utc(1969, 12, 31, 12, 0, 0, 0) << "13:00:00:000";
    QTest::newRow("Berlin, before the epoch, last ms of a second")
        << Berlin << Utc(1969, 12, 31, 11, 59, 59, 999) << "12:59:59:999";
    QTest::newRow("Berlin, before the epoch, local midnight")
        << Berlin << Utc(1969, 12, 30, 23, 0, 0, 0) << "00:00:00:000";
    QTest::newRow("Berlin, 1960") << Berlin << Utc(1960, 1, 1, 0, 0, 0, 0) << "01:00:00:000";

    // New York: EST -5, EDT -4 from 2024-03-10 07:00 UTC. Local time runs a day behind UTC.
    QTest::newRow("New York, epoch") << NewYork << qint64(0) << "19:00:00:000";
    QTest::newRow("New York, before the epoch")
        << NewYork << Utc(1969, 12, 31, 4, 59, 59, 999) << "23:59:59:999";
    QTest::newRow("New York, last ms before the clocks go forward")
        << NewYork << Utc(2024, 3, 10, 6, 59, 59, 999) << "01:59:59:999";
    QTest::newRow("New York, first ms after the clocks went forward")
        << NewYork << Utc(2024, 3, 10, 7, 0, 0, 0) << "03:00:00:000";
    QTest::newRow("New York, local midnight")
        << NewYork << Utc(2024, 7, 5, 4, 0, 0, 0) << "00:00:00:000";

    // Kolkata: +5:30, no summer time; the half hour shows in the minutes.
    QTest::newRow("Kolkata, UTC midnight")
        << Kolkata << Utc(2024, 1, 1, 0, 0, 0, 0) << "05:30:00:000";
    QTest::newRow("Kolkata, last ms of the local day")
        << Kolkata << Utc(2024, 1, 1, 18, 29, 59, 999) << "23:59:59:999";
    QTest::newRow("Kolkata, local midnight")
        << Kolkata << Utc(2024, 1, 1, 18, 30, 0, 0) << "00:00:00:000";
    QTest::newRow("Kolkata, 1 ms before the epoch") << Kolkata << qint64(-1) << "05:29:59:999";
}

void tst_TimeStamp::at()
{
    QFETCH(QString, zone);
    QFETCH(qint64, ms);
    QFETCH(QString, expected);

    SetZone(zone, PosixRule(zone));
    // The moment before and after are stamped around it, as a running log
    // does, so that the offset kept from one second is tried on the next.
    for (qint64 moment : {ms - 1, ms, ms + 1})
        QCOMPARE(TimeStamp::At(moment), Reference(moment));
    QCOMPARE(TimeStamp::At(ms), expected);
}

void tst_TimeStamp::now_data()
{
    QTest::addColumn<QString>("zone");

    QTest::newRow("Berlin") << Berlin;
    QTest::newRow("New York") << NewYork;
    QTest::newRow("Kolkata") << Kolkata;
}

void tst_TimeStamp::now()
{
    QFETCH(QString, zone);

    SetZone(zone, PosixRule(zone));
    const auto msOfDay = [](const QTime &t) { return qint64(t.msecsSinceStartOfDay()); };
    const qint64 day = 24 * 3600 * 1000;
    for (int k = 0; k < 20; ++k) {
        const qint64 before = msOfDay(QTime::currentTime());
        const QString stamp = TimeStamp::Now();
        const qint64 after = msOfDay(QTime::currentTime());
        const QTime parsed = QTime::fromString(stamp, QStringLiteral("HH:mm:ss:zzz"));
        QVERIFY2(parsed.isValid(), qPrintable(stamp));
        // Within the two readings of the clock, a few ms either side, also
        // when midnight falls between them.
        const qint64 sinceBefore = (msOfDay(parsed) - before + day + 5) % day;
        const qint64 span = (after - before + day) % day + 10;
        const auto text = [](qint64 ms) {
            return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(
                QStringLiteral("HH:mm:ss:zzz"));
        };
        QVERIFY2(sinceBefore <= span,
                 qPrintable(stamp + QStringLiteral(" not within ") + text(before) +
                            QStringLiteral(" .. ") + text(after)));
        QTest::qSleep(3);
    }
}

QTEST_GUILESS_MAIN(tst_TimeStamp)
#include "tst_TimeStamp.moc"
