// The terminal check's command line read in this process: what each
// argument list asks for, and the reason for one that does not fit. What
// only the program shows (its exit status, the usage after a reason, the
// help's text on stdout) stays with tst_Console.

#include "ConsoleOptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using Mode = ConsoleOptions::Mode;
// Registering the enum with the meta-type system lets it be a QTest column type and be read back
// by QFETCH.
Q_DECLARE_METATYPE(ConsoleOptions::Mode)

namespace {

// Placeholders that each row's arguments name, made real in the fixture.
const QString Port = QStringLiteral("@PORT@"); // a file that stands for a port
// initTestCase creates this link, and the parser is expected to resolve it to the same file as
// Port.
const QString Link = QStringLiteral("@LINK@"); // a symbolic link to it
const QString Dir = QStringLiteral("@DIR@");   // the fixture's directory

} // namespace

// The rows of parse_data hold placeholders rather than real paths. Real() swaps them for paths
// inside the one temporary directory, both in the arguments and in the expected reason.
class tst_ConsoleOptions : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot. If it fails, QtTest runs none of them, so no row meets a
    // missing port file or link.
    void initTestCase();
    void parse_data();
    void parse();
    // Checks the fields of an accepted run, which parse() alone does not look at.
    void values();
    void helpNamesEveryOption();
    void manPageNamesEveryOption();

private:
    // Takes its list by value and returns the changed copy, so a caller's rows keep their
    // placeholders.
    QStringList Real(QStringList args) const;

    // Lives as long as the test object. Every resolved path points inside it, and it is removed
    // when the object is destroyed.
    QTemporaryDir dir;
};

void tst_ConsoleOptions::initTestCase()
{
    QVERIFY(dir.isValid());
    // Opening for writing creates an empty regular file. The QFile closes it when it leaves scope,
    // but the file stays on disk.
    QFile port(dir.filePath(QStringLiteral("port")));
    QVERIFY(port.open(QIODevice::WriteOnly));
    // QFile::link makes a symbolic link on Unix. The rows that expect "name the same device"
    // depend on the parser following it back to "port".
    QVERIFY(QFile::link(port.fileName(), dir.filePath(QStringLiteral("link"))));
}

QStringList tst_ConsoleOptions::Real(QStringList args) const
{
    // replaceInStrings works on any part of each element, so "@DIR@/r.json" becomes the
    // directory's path followed by "/r.json".
    args.replaceInStrings(Port, dir.filePath(QStringLiteral("port")));
    args.replaceInStrings(Link, dir.filePath(QStringLiteral("link")));
    args.replaceInStrings(Dir, dir.path());
    return args;
}

void tst_ConsoleOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("error"); // a fragment of the reason, for Mode::Error

    // An error row expects Mode::Error and a reason fragment. parse() only checks that the
    // fragment occurs in the parser's message, so a row can name just the part that matters.
    const auto bad = [](const char *name, const QStringList &args, const QString &reason) {
        QTest::newRow(name) << args << Mode::Error << reason;
    };
    // An accepted row carries an empty reason. Any message contains the empty string, so for these
    // rows parse() relies on its last check that the error is empty.
    const auto good = [](const char *name, const QStringList &args, Mode mode) {
        QTest::newRow(name) << args << mode << QString();
    };
    // The placeholder goes into the rows as it stands. parse() resolves it in the expected reason
    // too, so reasons that quote the port's path can be written here before that path exists.
    const QString P = Port;
    // An empty argument list is accepted and selects the window rather than a terminal run.
    good("no arguments", {}, Mode::Window);
    good("a check", {"--port", P}, Mode::Run);
    good("--echo alone", {"--echo", P}, Mode::Run);
    good("--list", {"--list"}, Mode::List);
    good("--help", {"--help"}, Mode::Help);
    good("-h", {"-h"}, Mode::Help);
    good("-h and --help", {"-h", "--help"}, Mode::Help);
    // --help wins over every other request: the run's own options are accepted alongside it.
    good("--help with a run's options", {"--port", P, "--blocks", "5", "--help"}, Mode::Help);
    // Even a run that would be refused for lacking --port still yields Help when --help is
    // present.
    good("--help before a missing --port", {"--blocks", "5", "--help"}, Mode::Help);
    good("--version", {"--version"}, Mode::Version);
    good("--data-bits 8", {"--port", P, "--data-bits", "8"}, Mode::Run);
    good("a sweep with a count", {"--port", P, "--baud", "9600,19200", "--blocks", "5"}, Mode::Run);
    // --report is allowed with only an echo port, while --blocks is refused in that case.
    good("--report with --echo alone", {"--echo", P, "--report", Dir + "/r.json"}, Mode::Run);

    bad("unknown option", {"--port", P, "--fast"}, "unknown option: --fast");
    // The "=value" form still reports the option name alone, without the value.
    bad("unknown option with a value", {"--port", P, "--fast=1"}, "unknown option: --fast");
    bad("single-dash option", {"-p", P}, "unknown option: -p");
    bad("stray argument", {"--port", P, "--blocks", "5", "extra"}, "unexpected argument: extra");
    bad("port name without --port", {"ttyUSB0"}, "unexpected argument: ttyUSB0");
    // A lone "--" is treated as a stray argument, not as an end-of-options marker.
    bad("nothing but --", {"--"}, "unexpected argument: --");
    bad("--port without value", {"--port"}, "--port needs a value");
    // "--port=" gives an empty value, which counts the same as no value at all.
    bad("--port with empty value", {"--port="}, "--port needs a value");
    bad("--blocks without value", {"--port", P, "--blocks"}, "--blocks needs a value");
    bad("--report without value", {"--port", P, "--report"}, "--report needs a value");
    bad("--blocks zero", {"--port", P, "--blocks", "0"}, "--blocks needs a positive whole number");
    bad("--blocks negative", {"--port", P, "--blocks", "-5"},
        "--blocks needs a positive whole number");
    bad("--blocks not a number", {"--port", P, "--blocks", "ten"},
        "--blocks needs a positive whole number");
    bad("--blocks fraction", {"--port", P, "--blocks=2.5"},
        "--blocks needs a positive whole number");
    // 9223372036854775808 is one past the largest qint64, so a parser that only checked for digits
    // would overflow here.
    bad("--blocks beyond 64 bits", {"--port", P, "--blocks", "9223372036854775808"},
        "--blocks needs a positive whole number");
    // Twenty nines exceed even the unsigned 64-bit range, which tops out at 20 digits beginning
    // with 18.
    bad("--blocks of 20 digits", {"--port", P, "--blocks", "99999999999999999999"},
        "--blocks needs a positive whole number");
    bad("--blocks twice", {"--port", P, "--blocks", "5", "--blocks", "6"},
        "--blocks is given twice");
    bad("-h twice", {"-h", "-h"}, "-h is given twice");
    bad("--seconds zero", {"--port", P, "--seconds", "0"}, "--seconds needs a positive");
    bad("--seconds negative", {"--port", P, "--seconds=-1"}, "--seconds needs a positive");
    bad("--seconds not a number", {"--port", P, "--seconds", "2s"}, "--seconds needs a positive");
    // 10000000000 is beyond a 32-bit int, so the value must be range-checked and not just
    // converted.
    bad("--seconds huge", {"--port", P, "--seconds", "10000000000"}, "--seconds needs a positive");
    bad("--blocks and --seconds", {"--port", P, "--blocks", "5", "--seconds", "5"},
        "--blocks and --seconds cannot be combined");
    // The expected reason quotes the resolved path, because Real() is applied to the reason as
    // well.
    bad("--port twice", {"--port", P, "--port", P}, "--port " + P + " is given twice");
    // The two spellings differ as text but reach one file through the link, and the message quotes
    // each one as the user wrote it.
    bad("--port and a link to it", {"--port", P, "--port", Link},
        "--port " + P + " and --port " + Link + " name the same device");
    bad("--echo on the port checked", {"--port", P, "--echo", Link}, "name the same device");
    bad("--echo twice", {"--echo", P, "--echo", P}, "--echo " + P + " is given twice");
    bad("--report onto the port", {"--port", P, "--report", Link},
        "--port " + P + " and --report " + Link + " name the same device");
    // Neither r nor ./r exists in the fixture, yet the two spellings must still count as one file,
    // so the comparison cannot rely only on files that already exist.
    bad("--report and --junit in one file",
        {"--port", P, "--report", Dir + "/r", "--junit", Dir + "/./r"}, "name the same file");
    // A run with only an echo port takes no block count, though it may still take a report.
    bad("--blocks with --echo alone", {"--echo", P, "--blocks", "5"}, "--blocks needs --port");
    bad("--keep-going without --port", {"--keep-going"}, "--keep-going needs --port");
    bad("--blocks without --port", {"--blocks", "5"}, "--blocks needs --port");
    bad("--keep-going with a value", {"--port", P, "--keep-going=yes"},
        "--keep-going takes no value");
    bad("-h with a value", {"--h=1"}, "-h takes no value");
    bad("--list with --port", {"--list", "--port", P}, "--list takes no other option");
    bad("--baud zero", {"--port", P, "--baud", "0"}, "--baud needs rates in bit/s");
    bad("--baud not a number", {"--port", P, "--baud", "fast"}, "--baud needs rates in bit/s");
    bad("--baud above the driver's", {"--port", P, "--baud", "100000001"},
        "--baud needs rates in bit/s");
    bad("--baud list with a word", {"--port", P, "--baud", "9600,fast", "--blocks", "5"},
        "--baud needs rates in bit/s");
    bad("--baud list with an empty rate", {"--port", P, "--baud", "9600,", "--blocks", "5"},
        "--baud needs rates in bit/s");
    // A repeated rate is refused, and the message quotes the duplicate.
    bad("--baud rate twice", {"--port", P, "--baud", "9600,9600", "--blocks", "5"},
        "--baud names 9600 twice");
    // Several rates make a sweep, which needs a bound for each stage. A single rate without a
    // count is accepted, as in the "a check" row.
    bad("sweep without a count", {"--port", P, "--baud", "9600,19200"},
        "--baud with several rates needs --blocks or --seconds");
    bad("--parity maybe", {"--port", P, "--parity", "maybe"},
        "--parity takes none, even, odd, mark or space");
    bad("--stop-bits 3", {"--port", P, "--stop-bits", "3"}, "--stop-bits takes 1 or 2");
    bad("--flow xon", {"--port", P, "--flow", "xon"}, "--flow takes none or rts-cts");
    bad("--data-bits 7", {"--port", P, "--data-bits", "7"}, "--data-bits can only be 8");
    bad("--lines without --port", {"--lines"}, "--lines needs --port");
    // --lines together with RTS/CTS flow control is refused, since the message says --lines drives
    // RTS itself.
    bad("--lines with flow control", {"--port", P, "--lines", "--flow", "rts-cts"},
        "--lines drives RTS itself");
    bad("--lines with --echo alone", {"--echo", P, "--lines"}, "--lines needs --port");
    bad("--internal-loopback without --port", {"--internal-loopback"},
        "--internal-loopback needs --port");
    bad("--internal-loopback with --echo",
        {"--port", P, "--internal-loopback", "--echo", Dir + "/far"},
        "--internal-loopback keeps the data inside the UART");
    bad("--internal-loopback with a value", {"--port", P, "--internal-loopback=yes"},
        "--internal-loopback takes no value");
    bad("--stream with --echo alone", {"--echo", P, "--stream"}, "--stream needs --port");
    bad("--block-size without --stream", {"--port", P, "--block-size", "64"},
        "--block-size needs --stream");
    // 15 is one under the lowest length the message allows, which is 16.
    bad("--block-size below a frame", {"--port", P, "--stream", "--block-size", "15"},
        "--block-size takes a whole frame's length from 16 to 255");
    // With 64-byte blocks, 63 bytes in flight is less than one block, and the message quotes the
    // block size in brackets.
    bad("--in-flight below a block",
        {"--port", P, "--stream", "--block-size", "64", "--in-flight", "63"},
        "--in-flight takes bytes from one block (64)");
    bad("--idle-gaps zero", {"--port", P, "--stream", "--idle-gaps", "0"},
        "--idle-gaps takes milliseconds from 1 to 60000");
}

void tst_ConsoleOptions::parse()
{
    QFETCH(QStringList, args);
    QFETCH(Mode, mode);
    QFETCH(QString, error);

    // Parsing happens in this process. Only the resolved arguments reach Parse, never the
    // placeholders.
    const ConsoleOptions options = ConsoleOptions::Parse(Real(args));
    // On a wrong mode, the parser's own message is printed, which usually says what it objected
    // to.
    QVERIFY2(options.mode == mode, qPrintable(options.error));
    // The expected fragment may quote the port's path, so it is resolved the same way as the
    // arguments.
    const QString reason = Real({error}).first();
    QVERIFY2(options.error.contains(reason), qPrintable(options.error));
    // Ties the two outcomes together: a message appears exactly when the mode is Error, so no
    // accepted row carries a stray warning.
    QCOMPARE(options.error.isEmpty(), mode != Mode::Error);
}

void tst_ConsoleOptions::values()
{
    // What a run is given reaches it, in the order given.
    const ConsoleOptions run =
        ConsoleOptions::Parse(Real({"--port",      Port,           "--port=" + Dir + "/second",
                                    "--echo",      Dir + "/far",   "--seconds",
                                    "30",          "--keep-going", "--report",
                                    "-",           "--junit",      Dir + "/j.xml",
                                    "--baud",      "19200,9600",   "--parity",
                                    "even",        "--stop-bits",  "2",
                                    "--stream",    "--block-size", "64",
                                    "--in-flight", "640",          "--idle-gaps",
                                    "250"}));
    QVERIFY2(run.mode == Mode::Run, qPrintable(run.error));
    // Both "--port X" and "--port=X" reach the list, in the order given.
    QCOMPARE(run.ports, Real({Port, Dir + "/second"}));
    QCOMPARE(run.echoPorts, Real({Dir + "/far"}));
    QCOMPARE(run.seconds, 30);
    // Only --seconds was given, so the block count stays at zero.
    QCOMPARE(run.blocks, 0);
    QVERIFY(run.keepGoing);
    // "-" is kept as it stands and is not resolved to a path.
    QCOMPARE(run.reportPath, QStringLiteral("-"));
    QCOMPARE(run.junitPath, Real({Dir + "/j.xml"}).first());
    // Rates keep their given order and are not sorted. Here 19200 comes first.
    QCOMPARE(run.bauds, (QList<qint32>{19200, 9600}));
    // The line settings start at the first rate of the sweep, 19200, not the lowest.
    QCOMPARE(run.line.baud, 19200);
    QCOMPARE(run.line.parity, LineSettings::Parity::Even);
    QCOMPARE(run.line.stopBits, 2);
    QVERIFY(run.stream);
    QCOMPARE(run.blockSize, 64);
    QCOMPARE(run.inFlight, 640);
    QCOMPARE(run.idleGapsMs, 250);

    // Without settings: one stage at the default line.
    const ConsoleOptions plain = ConsoleOptions::Parse(Real({"--port", Port, "--lines"}));
    QVERIFY2(plain.mode == Mode::Run, qPrintable(plain.error));
    // Without --baud the sweep holds exactly one rate, the default one of LineSettings.
    QCOMPARE(plain.bauds, QList<qint32>{LineSettings().baud});
    QVERIFY(plain.lines);
    QVERIFY(!plain.stream);
    // --lines is accepted here because no flow control was asked for, so flow stays at its
    // default.
    QCOMPARE(plain.line.flow, LineSettings::Flow::None);
}

void tst_ConsoleOptions::helpNamesEveryOption()
{
    // Each option heads a line of the help's list and has its place in the
    // usage.
    const QString help = ConsoleOptions::Help();
    const QString usage = ConsoleOptions::Usage();
    // The usage is expected word for word inside the help text.
    QVERIFY(help.contains(usage));
    const QStringList names = ConsoleOptions::OptionNames();
    // Guards against OptionNames losing an option that must still be documented even though only 8
    // is accepted.
    QVERIFY(names.contains(QStringLiteral("--data-bits")));
    for (const QString &name : names) {
        // Matches a line that starts with two spaces, an optional "-h, ", the name, and then a
        // space, ", " or the line's end. For example, "  -h, --help" heads the list entry for both
        // "-h" and "--help".
        const QRegularExpression heading(
            QStringLiteral("^  (-h, )?%1(,? |$)").arg(QRegularExpression::escape(name)),
            QRegularExpression::MultilineOption);
        QVERIFY2(heading.match(help).hasMatch(), qPrintable(name));
        // The usage writes the long names only.
        const QRegularExpression used(
            QStringLiteral("(^| |\\[)%1( |\\]|$)").arg(QRegularExpression::escape(name)),
            QRegularExpression::MultilineOption);
        QVERIFY2(!name.startsWith(QLatin1String("--")) || used.match(usage).hasMatch(),
                 qPrintable(name));
        // A name the parser does not know would be a dead line in the help.
        QVERIFY2(ConsoleOptions::NamesOwnOption({name}), qPrintable(name));
    }
    // Each line of the usage is checked for trailing spaces.
    for (const QString &line : usage.split(QLatin1Char('\n')))
        QVERIFY2(!line.endsWith(QLatin1Char(' ')), qPrintable(line));
}

void tst_ConsoleOptions::manPageNamesEveryOption()
{
    // MAN_PAGE is a path given as a macro at build time. An open failure reports the reason.
    QFile page(QStringLiteral(MAN_PAGE));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.errorString()));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // The heads of the page's items: the line after each .TP.
    QStringList heads;
    // Stops one line early, so a ".TP" on the very last line has no head to collect.
    for (int k = 0; k + 1 < lines.size(); ++k) {
        if (lines.at(k) == QLatin1String(".TP"))
            heads << lines.at(k + 1);
    }
    for (const QString &name : ConsoleOptions::OptionNames()) {
        // groff writes each '-' of an option as '\-'.
        QString groff = name;
        // "--port" becomes "\-\-port". QRegularExpression::escape then doubles each backslash, so
        // the pattern matches them literally.
        groff.replace(QLatin1Char('-'), QLatin1String("\\-"));
        // A head is a .B, .BI or .BR line. The name may follow other words ending in a space or a
        // quote, and must itself end in a space, a quote or the line's end.
        const QRegularExpression item(QStringLiteral("^\\.B[IR]? (.*[ \"])?%1([ \"]|$)")
                                          .arg(QRegularExpression::escape(groff)));
        bool found = false;
        for (const QString &head : heads)
            found = found || item.match(head).hasMatch();
        QVERIFY2(found, qPrintable(name + QStringLiteral(" has no item in the man page")));
    }
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ConsoleOptions)
#include "tst_ConsoleOptions.moc"
