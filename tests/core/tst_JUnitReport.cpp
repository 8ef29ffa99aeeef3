// The JUnit XML of a run: one test case per port with its failure or error,
// suite counts, characters that XML forbids in port names and OS messages, and
// the document checked against tests/junit.xsd with xmllint.

#include "JUnitReport.h"
#include "JUnitSchema.h"
#include "ReportSummary.h"
#include "RunReport.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

using FaultPlan = QList<QPair<RunReport::Kind, qint64>>; // kind, block

// A parsed element: what a reader of the report sees.
struct Node
{
    QString name;
    QXmlStreamAttributes attributes;
    // text gathers every character run inside the element, whitespace between children included,
    // so only the text of leaf elements is compared exactly.
    QString text;
    QVector<Node> children;

    // Attr gives an empty string for an absent attribute, so Has is needed where absence matters,
    // as in the root and suite comparison.
    QString Attr(const char *key) const { return attributes.value(QLatin1String(key)).toString(); }
    bool Has(const char *key) const { return attributes.hasAttribute(QLatin1String(key)); }
    // Matching children are returned in document order, so first() is the earliest one.
    QVector<Node> All(const QString &childName) const
    {
        QVector<Node> found;
        for (const Node &child : children) {
            if (child.name == childName)
                found << child;
        }
        return found;
    }
};

// QXmlStreamReader stops at the first thing that is not well-formed XML.
bool Parse(const QByteArray &xml, Node *root, QString *why)
{
    QXmlStreamReader reader(xml);
    // open is a stack of elements begun but not yet ended, with the innermost last.
    QVector<Node> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            open.append(Node{reader.name().toString(), reader.attributes(), {}, {}});
            break;
        case QXmlStreamReader::Characters:
            // Character data outside any element, such as whitespace before the root, has no owner
            // and is dropped.
            if (!open.isEmpty())
                open.last().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            // An ended element leaves the stack and joins its parent's children; the last to
            // close, the outermost, becomes the root.
            const Node done = open.takeLast();
            if (open.isEmpty())
                *root = done;
            else
                open.last().children.append(done);
            break;
        }
        default:
            break;
        }
    }
    // A reader error ends the loop through atEnd, and the message carries its line so a failing
    // row points into the document.
    if (reader.hasError()) {
        *why = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        return false;
    }
    return true;
}

// The shape every report has: a <testsuites> root with the same counts as its
// only <testsuite>, and test cases with at most one outcome, then their output.
bool ReadSuite(const QByteArray &xml, Node *suite, QString *why)
{
    Node root;
    if (!Parse(xml, &root, why))
        return false;
    // The root must be testsuites holding exactly one child, a testsuite.
    if (root.name != QLatin1String("testsuites") || root.children.size() != 1 ||
        root.children.first().name != QLatin1String("testsuite")) {
        *why = QStringLiteral("not one <testsuite> in a <testsuites> root");
        return false;
    }
    *suite = root.children.first();
    // Each of these six attributes must be present on the root and equal to the suite's, so even a
    // report with no ports carries its counts twice.
    for (const char *count : {"name", "tests", "failures", "errors", "skipped", "time"}) {
        if (!root.Has(count) || root.Attr(count) != suite->Attr(count)) {
            *why = QStringLiteral("root and suite differ in %1").arg(QLatin1String(count));
            return false;
        }
    }
    for (const Node &child : suite->children) {
        if (child.name != QLatin1String("testcase")) {
            *why = QStringLiteral("<%1> in the suite").arg(child.name);
            return false;
        }
        // The names of a test case's children, joined with spaces, must form one of three shapes:
        // output alone for a pass, or one failure or error before the output; two outcomes, or
        // output first, fail here.
        QStringList names;
        for (const Node &part : child.children)
            names << part.name;
        const QString shape = names.join(QLatin1Char(' '));
        if (shape != QLatin1String("system-out") && shape != QLatin1String("failure system-out") &&
            shape != QLatin1String("error system-out")) {
            *why = QStringLiteral("test case %1 holds: %2").arg(child.Attr("name"), shape);
            return false;
        }
    }
    return true;
}

// Fixed time and bytes make each fault's line reproducible, so testCase_data can build the
// expected text with FaultLine from the same plan.
RunReport::Fault MakeFault(RunReport::Kind kind, qint64 block)
{
    RunReport::Fault fault;
    fault.kind = kind;
    fault.block = block;
    fault.time = QStringLiteral("12:34:56:789");
    fault.sent = QByteArray::fromHex("aa55060102ab");
    // A no-reply fault carries no received bytes.
    if (kind != RunReport::Kind::NoReply)
        fault.received = QByteArray::fromHex("aa5506010300");
    return fault;
}

// Each verified block adds one round-trip sample of 300000, and the default 2.5 seconds shows as
// time 2.500 in the test case.
RunReport Port(const QString &name, qint64 sent, qint64 verified, const FaultPlan &faults = {},
               const QString &error = {}, double seconds = 2.5)
{
    RunReport report;
    report.port = name;
    report.blocksSent = sent;
    report.blocksVerified = verified;
    report.seconds = seconds;
    for (qint64 k = 0; k < verified; ++k)
        report.roundTrip.Add(300'000);
    for (const auto &fault : faults)
        report.AddFault(MakeFault(fault.first, fault.second));
    report.error = error;
    return report;
}

// One report per word: pass, crc, data, unusable (could not open), unchecked.
QList<RunReport> Ports(const QStringList &outcomes)
{
    QList<RunReport> reports;
    for (int k = 0; k < outcomes.size(); ++k) {
        const QString name = QStringLiteral("/dev/ttyS%1").arg(k);
        // The k-th port is /dev/ttyS<k> and lasts 0.25 * (k + 1) seconds: a pass at k = 0 gives
        // time 0.250, which the time-not-a-number schema row replaces.
        const double seconds = 0.25 * (k + 1);
        const QString &outcome = outcomes.at(k);
        // Any word other than the four named, such as unchecked, gives a port with nothing sent
        // and no error.
        if (outcome == QLatin1String("pass"))
            reports << Port(name, 50, 50, {}, {}, seconds);
        else if (outcome == QLatin1String("crc"))
            reports << Port(name, 20, 19, {{RunReport::Kind::Crc, 20}}, {}, seconds);
        else if (outcome == QLatin1String("data"))
            reports << Port(name, 8, 7, {{RunReport::Kind::Data, 8}}, {}, seconds);
        else if (outcome == QLatin1String("unusable"))
            reports << Port(name, 0, 0, {}, QStringLiteral("cannot open it"), 0);
        else
            reports << Port(name, 0, 0, {}, {}, seconds);
    }
    return reports;
}

// The pointers address the elements of the list passed in, so that list must stay alive and
// unmodified while they are used; each caller here uses them at once.
QList<const RunReport *> Pointers(const QList<RunReport> &reports)
{
    QList<const RunReport *> pointers;
    for (const RunReport &report : reports)
        pointers << &report;
    return pointers;
}

// A fixed start with a three-hour offset from UTC; suiteCounts parses the timestamp back and
// expects the same moment.
const QDateTime Started(QDate(2024, 3, 9), QTime(14, 5, 6), Qt::OffsetFromUTC, 3 * 3600);

// An empty suite name stands for comport-check, which testCase also expects as each test case's
// classname.
QByteArray Document(const QList<RunReport> &reports, const QString &suite = {})
{
    return JUnitReport::Xml(suite.isEmpty() ? QStringLiteral("comport-check") : suite,
                            Pointers(reports), Started);
}

// What a reader gets back from character data: XML turns CR and CR LF into LF.
QString AsText(QString text)
{
    // The CR LF pair is replaced first: replacing lone CR first would turn each CR LF into two
    // LFs.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), '\n');
}

} // namespace

// Registers FaultPlan so it can serve as a data-table column in testCase_data.
Q_DECLARE_METATYPE(FaultPlan)

class tst_JUnitReport : public QObject
{
    Q_OBJECT

private slots:
    void testCase_data();
    void testCase();
    void suiteCounts_data();
    void suiteCounts();
    void hostileText_data();
    void hostileText();
    void schema_data();
    void schema();
    void writeFile();
};

void tst_JUnitReport::testCase_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("verified");
    QTest::addColumn<FaultPlan>("faults");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("outcome"); // element name, empty for a pass
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lines"); // the outcome's text

    // The expected outcome text: one FaultLine per planned fault, built with the same fixed values
    // as the report's faults.
    const auto lines = [](const FaultPlan &plan) {
        QStringList all;
        for (const auto &fault : plan)
            all << RunReport::FaultLine(MakeFault(fault.first, fault.second));
        return all;
    };

    QTest::newRow("pass") << qint64(100) << qint64(100) << FaultPlan() << QString() << QString()
                          << QString() << QString() << QStringList();

    const FaultPlan crc{{RunReport::Kind::Crc, 17}};
    QTest::newRow("crc at block 17")
        << qint64(40) << qint64(39) << crc << QString() << QStringLiteral("failure")
        << QStringLiteral("crc") << QStringLiteral("crc at block 17") << lines(crc);

    const FaultPlan several{
        {RunReport::Kind::NoReply, 5}, {RunReport::Kind::Crc, 9}, {RunReport::Kind::Data, 12}};
    // The type and message come from the earliest fault, no_reply at block 5, while the text lists
    // all three faults in order.
    QTest::newRow("first fault decides")
        << qint64(30) << qint64(27) << several << QString() << QStringLiteral("failure")
        << QStringLiteral("no_reply") << QStringLiteral("no_reply at block 5") << lines(several);

    for (RunReport::Kind kind :
         {RunReport::Kind::Data, RunReport::Kind::Command, RunReport::Kind::OutOfStep}) {
        const FaultPlan one{{kind, 3}};
        const QString name = RunReport::KindName(kind);
        QTest::addRow("%s at block 3", qPrintable(name))
            << qint64(3) << qint64(2) << one << QString() << QStringLiteral("failure") << name
            << QStringLiteral("%1 at block 3").arg(name) << lines(one);
    }

    FaultPlan many;
    for (int block = 1; block <= 150; ++block)
        many << qMakePair(RunReport::Kind::Crc, qint64(block));
    // With 150 crc faults the text holds the first FaultListLimit lines and then a count of the
    // rest; the fixed "and 50 more" matches only if FaultListLimit is 100.
    QTest::newRow("more faults than the list keeps")
        << qint64(150) << qint64(0) << many << QString() << QStringLiteral("failure")
        << QStringLiteral("crc") << QStringLiteral("crc at block 1")
        << lines(many.mid(0, RunReport::FaultListLimit)) +
               QStringList{QStringLiteral("and 50 more")};

    const QString open = QStringLiteral("cannot open /dev/ttyS9: Permission denied");
    // An open error makes the outcome an error of type unusable whose message and text are the
    // error string itself.
    QTest::newRow("could not open")
        << qint64(0) << qint64(0) << FaultPlan() << open << QStringLiteral("error")
        << QStringLiteral("unusable") << open << QStringList{open};

    const QString nothing = QStringLiteral("no block was checked");
    // Nothing sent and no error string still gives an unusable error, with its own message.
    QTest::newRow("no block sent")
        << qint64(0) << qint64(0) << FaultPlan() << QString() << QStringLiteral("error")
        << QStringLiteral("unusable") << nothing << QStringList{nothing};
    // Counted as the terminal's exit status counts it: a fault of the port.
    const QString incomplete = QStringLiteral("not every block sent came back verified");
    QTest::newRow("block sent, never judged")
        << qint64(1) << qint64(0) << FaultPlan() << QString() << QStringLiteral("failure")
        << QStringLiteral("incomplete") << incomplete << QStringList{incomplete};
}

void tst_JUnitReport::testCase()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, verified);
    QFETCH(FaultPlan, faults);
    QFETCH(QString, error);
    QFETCH(QString, outcome);
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QStringList, lines);

    // The default of 2.5 seconds gives the 2.500 time checked below.
    const RunReport report = Port(QStringLiteral("/dev/ttyUSB3"), sent, verified, faults, error);
    Node suite;
    QString why;
    QVERIFY2(ReadSuite(Document({report}), &suite, &why), qPrintable(why));
    QCOMPARE(suite.children.size(), 1);

    const Node &testCase = suite.children.first();
    QCOMPARE(testCase.Attr("name"), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(testCase.Attr("classname"), QStringLiteral("comport-check"));
    QCOMPARE(testCase.Attr("time"), QStringLiteral("2.500"));
    // The output element holds ReportSummary's text for the same report, whatever the outcome.
    QCOMPARE(testCase.All(QStringLiteral("system-out")).first().text, ReportSummary::Of(report));

    // ReadSuite has already held every test case to end with system-out, so the other children are
    // outcomes and, when there is one, it comes first.
    const int outcomes = testCase.children.size() - 1;
    if (outcome.isEmpty()) {
        QCOMPARE(outcomes, 0);
    } else {
        QCOMPARE(outcomes, 1);
        const Node &result = testCase.children.first();
        QCOMPARE(result.name, outcome);
        QCOMPARE(result.Attr("type"), type);
        QCOMPARE(result.Attr("message"), message);
        QCOMPARE(result.text.split(QLatin1Char('\n')), lines);
    }
    // With a single port each suite count is 0 or 1; the bool given to QString::number prints as 1
    // or 0.
    QCOMPARE(suite.Attr("failures"), QString::number(outcome == QLatin1String("failure")));
    QCOMPARE(suite.Attr("errors"), QString::number(outcome == QLatin1String("error")));
}

void tst_JUnitReport::suiteCounts_data()
{
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");

    // crc and data count as failures, unusable and unchecked as errors: 2 and 2 of six ports.
    QTest::newRow("mixed") << QStringList{"pass", "crc", "unusable", "pass", "data", "unchecked"}
                           << 2 << 2;
    QTest::newRow("all pass") << QStringList{"pass", "pass", "pass"} << 0 << 0;
    QTest::newRow("all unusable") << QStringList{"unusable", "unchecked"} << 0 << 2;
    // No ports still gives a suite with zero counts.
    QTest::newRow("no ports") << QStringList() << 0 << 0;
}

void tst_JUnitReport::suiteCounts()
{
    QFETCH(QStringList, outcomes);
    QFETCH(int, failures);
    QFETCH(int, errors);

    const QList<RunReport> reports = Ports(outcomes);
    Node suite;
    QString why;
    QVERIFY2(ReadSuite(Document(reports, QStringLiteral("nightly")), &suite, &why),
             qPrintable(why));

    QCOMPARE(suite.Attr("name"), QStringLiteral("nightly"));
    QCOMPARE(suite.Attr("tests"), QString::number(outcomes.size()));
    QCOMPARE(suite.Attr("failures"), QString::number(failures));
    QCOMPARE(suite.Attr("errors"), QString::number(errors));
    QCOMPARE(suite.Attr("skipped"), QStringLiteral("0"));
    // The ports are checked at once: the suite takes as long as the longest.
    double seconds = 0;
    for (const RunReport &report : reports)
        seconds = qMax(seconds, report.seconds);
    // In the mixed row the longest port is the sixth, unchecked, at 0.25 * 6 = 1.5 seconds.
    QCOMPARE(suite.Attr("time").toDouble(), seconds);
    QCOMPARE(QDateTime::fromString(suite.Attr("timestamp"), Qt::ISODate), Started);
    QCOMPARE(suite.Attr("hostname"), QSysInfo::machineHostName());

    // In the order the ports were named, each with its own outcome.
    QCOMPARE(suite.children.size(), reports.size());
    for (int k = 0; k < reports.size(); ++k) {
        const Node &testCase = suite.children.at(k);
        QCOMPARE(testCase.Attr("name"), reports.at(k).port);
        QCOMPARE(testCase.Attr("time").toDouble(), reports.at(k).seconds);
        const QString &outcome = outcomes.at(k);
        // A pass has system-out as its first child; an unchecked port, which sent nothing and had
        // no error, is an error like an unusable one.
        const QString expected =
            outcome == QLatin1String("pass") ? QStringLiteral("system-out")
            : outcome == QLatin1String("crc") || outcome == QLatin1String("data")
                ? QStringLiteral("failure")
                : QStringLiteral("error");
        QCOMPARE(testCase.children.first().name, expected);
    }
}

void tst_JUnitReport::hostileText_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");

    // Markup and the CDATA and comment terminators are legal characters and must come back
    // unchanged once the parser undoes the escaping.
    const QString markup = QStringLiteral("<a href=\"x\">&amp;'</a> ]]> --> <!--");
    QTest::newRow("markup") << markup << markup;
    const QString cyrillic = QStringLiteral("/dev/ttyUSB0 (Порт №1, «тест»)");
    QTest::newRow("Cyrillic") << cyrillic << cyrillic;
    const QString astral = QStringLiteral("COM3 \U0001F50C");
    QTest::newRow("outside the BMP") << astral << astral;
    const QString windows = QStringLiteral("\\\\.\\COM10");
    QTest::newRow("backslashes") << windows << windows;
    const QString spaces = QStringLiteral("a\tb\nc\rd");
    QTest::newRow("tab, LF, CR") << spaces << spaces;

    QTest::newRow("control characters")
        << QStringLiteral("tty\x01S\x1b[31m\x7f") << QStringLiteral("tty\\x01S\\x1B[31m\x7f");
    QTest::newRow("NUL and vertical tab")
        << QStringLiteral("S") + QChar(0) + QChar(0x0B) + QStringLiteral("0")
        << QStringLiteral("S\\x00\\x0B0");
    QTest::newRow("noncharacters")
        << QStringLiteral("x") + QChar(0xFFFE) + QStringLiteral("y") + QChar(0xFFFF)
        << QStringLiteral("x\\uFFFEy\\uFFFF");
    // A surrogate outside a pair is escaped on its own, whether it leads, is followed by ordinary
    // text or ends the string.
    QTest::newRow("lone surrogates")
        << QString(QChar(0xDC00)) + QChar(0xD800) + QStringLiteral("ok") + QChar(0xD83D)
        << QStringLiteral("\\uDC00\\uD800ok\\uD83D");
}

void tst_JUnitReport::hostileText()
{
    QFETCH(QString, raw);
    QFETCH(QString, shown);

    // The raw text is used as both port names, the suite name and twice in the error reason, so
    // every place it is written must be escaped alike.
    const QString reason = QStringLiteral("cannot open %1: %1").arg(raw);
    const QList<RunReport> reports{Port(raw, 10, 10), Port(raw, 0, 0, {}, reason, 0)};
    const QByteArray xml = Document(reports, raw);
    Node suite;
    QString why;
    // On a parse failure the whole document is printed after the reason.
    QVERIFY2(ReadSuite(xml, &suite, &why), qPrintable(why + QLatin1Char('\n') + xml));

    // Attributes are compared with shown unchanged, so tab, LF and CR must reach an attribute in a
    // form the parser keeps, while element text goes through AsText.
    QCOMPARE(suite.Attr("name"), shown);
    QCOMPARE(suite.children.size(), 2);
    QCOMPARE(suite.children.at(0).Attr("name"), shown);
    QVERIFY(suite.children.at(0)
                .All(QStringLiteral("system-out"))
                .first()
                .text.startsWith(QStringLiteral("port: %1\n").arg(AsText(shown))));
    const Node &error = suite.children.at(1).children.first();
    QCOMPARE(error.name, QStringLiteral("error"));
    QCOMPARE(error.Attr("message"), QStringLiteral("cannot open %1: %1").arg(shown));
    QCOMPARE(error.text, AsText(QStringLiteral("cannot open %1: %1").arg(shown)));

    // The schema check runs only when xmllint is found, so the test still passes without it.
    if (!Xmllint().isEmpty()) {
        QString messages;
        QVERIFY2(SchemaValid(xml, &messages), qPrintable(messages));
    }
}

void tst_JUnitReport::schema_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");

    const QList<RunReport> mixed = Ports({"pass", "crc", "unusable", "data", "unchecked"});
    const QByteArray xml = Document(mixed);
    QTest::newRow("mixed ports") << xml << true;
    // Document({}) gives a report with no test cases.
    QTest::newRow("no ports") << Document({}) << true;
    QTest::newRow("hostile names")
        << Document({Port(QStringLiteral("<\x01&\"'\x1f П"), 0, 0, {}, QStringLiteral("\x02>"))},
                    QStringLiteral("\x03"))
        << true;

    // Faults a reader would stumble on; the schema and xmllint must see them.
    const auto broken = [&xml](const char *from, const char *to) {
        // Only the first occurrence of from is replaced; when it is absent the result is an empty
        // array, which schema() reports as a changed document rather than giving a wrong verdict.
        QByteArray copy = xml;
        const int at = copy.indexOf(from);
        return at < 0 ? QByteArray() : copy.replace(at, int(qstrlen(from)), to);
    };
    QTest::newRow("failure without a type") << broken("type=\"crc\"", "") << false;
    QTest::newRow("time not a number") << broken("time=\"0.250\"", "time=\"nan\"") << false;
    // errors="2" first appears on the root, which counts the unusable and unchecked ports.
    QTest::newRow("negative count") << broken("errors=\"2\"", "errors=\"-2\"") << false;
    QTest::newRow("test case without a name")
        << broken("<testcase name=", "<testcase id=") << false;
    QTest::newRow("two outcomes") << broken("</failure>", "</failure><error type=\"x\"/>") << false;
    // A raw U+0001 makes the document not well-formed, which xmllint must refuse.
    QTest::newRow("a raw control character") << broken("/dev/ttyS0", "/dev/tty\x01S0") << false;
}

void tst_JUnitReport::schema()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, valid);

    // An empty document means a broken() pattern was not found in the mixed report.
    QVERIFY2(!xml.isEmpty(), "the document to break has changed");
    if (Xmllint().isEmpty())
        QSKIP("xmllint is not installed (apt-get install libxml2-utils): no schema check");
    QString messages;
    QVERIFY2(SchemaValid(xml, &messages) == valid, qPrintable(messages));
}

void tst_JUnitReport::writeFile()
{
    const QList<RunReport> reports = Ports({"pass", "crc"});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("junit.xml"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old file is longer than the new report, so the exact comparison below fails if Write
        // keeps any of its bytes past the new end.
        old.write(QByteArray(100000, 'x'));
    }

    QString error;
    QVERIFY2(JUnitReport::Write(path, QStringLiteral("run"), Pointers(reports), Started, &error),
             qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file must equal Xml for the same arguments byte for byte.
    QCOMPARE(file.readAll(), JUnitReport::Xml(QStringLiteral("run"), Pointers(reports), Started));

    // A path inside a directory that does not exist: Write must fail, name the path in its error
    // and create nothing.
    const QString nowhere = dir.filePath(QStringLiteral("missing/junit.xml"));
    QVERIFY(
        !JUnitReport::Write(nowhere, QStringLiteral("run"), Pointers(reports), Started, &error));
    QVERIFY2(error.contains(nowhere), qPrintable(error));
    QVERIFY(!QFile::exists(nowhere));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication.
QTEST_GUILESS_MAIN(tst_JUnitReport)
#include "tst_JUnitReport.moc"
