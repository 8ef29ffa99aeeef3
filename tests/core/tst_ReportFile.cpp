// Where a report may go, judged before the run without touching the path, and
// its writing at the end: through links and into descriptors.

#include "ReportFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray Content(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_ReportFile : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void throughLinks();
    void intoDescriptor();
};

void tst_ReportFile::check_data()
{
    QTest::addColumn<QString>("path");  // in the test's directory @; @RO@: a read-only descriptor
    QTest::addColumn<QString>("error"); // empty: the report can go there

    QTest::newRow("new file") << "@/new" << QString();
    QTest::newRow("earlier report") << "@/earlier" << QString();
    QTest::newRow("FIFO, nobody reading yet") << "@/fifo" << QString();
    QTest::newRow("directory") << "@/sub"
                               << "it is a directory";
    QTest::newRow("missing directory") << "@/gone/new"
                                       << "@/gone: No such file or directory";
    QTest::newRow("under a file") << "@/earlier/new"
                                  << "Not a directory";
    QTest::newRow("read-only descriptor") << "/dev/fd/@RO@"
                                          << "file descriptor @RO@ is not open for writing";
    QTest::newRow("standard output read-only") << "-"
                                               << "it is not open for writing";
}

void tst_ReportFile::check()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString dir = temporary.path();
    const QByteArray earlier("earlier\n");
    QVERIFY(Put(dir + "/earlier", earlier));
    QCOMPARE(::mkfifo(Native(dir + "/fifo").constData(), 0600), 0);
    QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
    const int readOnly = ::open(Native(dir + "/earlier").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(readOnly >= 0);
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("@RO@"), QString::number(readOnly))
            .replace(QLatin1Char('@'), dir);
    };

    // "-" stands for the descriptor given: here the read-only one.
    QString reason;
    const bool fits = ReportFile(fill(path), readOnly).Check(&reason);
    ::close(readOnly);
    QCOMPARE(reason, fill(error));
    QCOMPARE(fits, error.isEmpty());
    // Nothing made, nothing emptied.
    QVERIFY(!QFileInfo::exists(dir + "/new"));
    QCOMPARE(Content(dir + "/earlier"), earlier);
}

void tst_ReportFile::throughLinks()
{
    // A link to a link to the report: the report is replaced, the links stay,
    // and so do the file's rights.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString dir = temporary.path();
    QVERIFY(QDir(dir).mkdir(QStringLiteral("kept")));
    const QString target = dir + "/kept/report.json";
    QVERIFY(Put(target, "earlier\n"));
    QCOMPARE(::chmod(Native(target).constData(), 0640), 0);
    QCOMPARE(::symlink("kept/report.json", Native(dir + "/inner").constData()), 0);
    QCOMPARE(::symlink("inner", Native(dir + "/outer").constData()), 0);

    const ReportFile report(dir + "/outer");
    QString error;
    QVERIFY2(report.Check(&error), qPrintable(error));
    QVERIFY2(report.Write("{}\n", &error), qPrintable(error));
    QCOMPARE(Content(target), QByteArray("{}\n"));
    QVERIFY(QFileInfo(dir + "/outer").isSymLink());
    QVERIFY(QFileInfo(dir + "/inner").isSymLink());
    struct stat status = {};
    QCOMPARE(::stat(Native(target).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    // No file of its own beside them.
    QCOMPARE(
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"inner", "kept", "outer"}));
}

void tst_ReportFile::intoDescriptor()
{
    // /dev/fd/N is the pipe this process holds, not a path to replace.
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const QByteArray bytes(10000, 'r'); // more than one write of it
    QString error;
    const ReportFile report(QStringLiteral("/dev/fd/%1").arg(ends[1]));
    QVERIFY2(report.Check(&error), qPrintable(error));
    QVERIFY2(report.Write(bytes, &error), qPrintable(error));
    ::close(ends[1]);
    QByteArray read;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(ends[0], buffer, sizeof(buffer))) > 0)
        read.append(buffer, static_cast<int>(n));
    ::close(ends[0]);
    QCOMPARE(read, bytes);
}

QTEST_GUILESS_MAIN(tst_ReportFile)
#include "tst_ReportFile.moc"
