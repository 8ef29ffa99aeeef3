/*
 * Turns the program's arguments into a ConsoleOptions. One table of option records drives the
 * QCommandLineParser set-up, the usage line, --help and OptionNames, so an option added to the
 * table shows up in all four. Parse checks in a fixed order and stops at the first problem with a
 * one-line reason in Mode::Error: parser errors, stray arguments, repeats and empty values,
 * doubled devices and report files, each value, then the mode and the combinations. NamesOwnOption
 * decides whether a terminal run is wanted at all. WithoutQtOptions strips Qt's application
 * options for a window that cannot start, and Rejected turns what is left into an error.
 */
#include "ConsoleOptions.h"

#include "PortList.h"
#include "ReportFile.h"
#include "StreamBlock.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

#include <limits>

namespace {

// Longer runs than this are no check any more; the cap keeps every derived
// millisecond figure within 64 bits.
constexpr qint64 MaxSeconds = 100LL * 366 * 24 * 3600;

// A positive whole number written in plain decimal digits.
bool ParseCount(const QString &text, qint64 max, qint64 *value)
{
    // Up to 19 digits and nothing else, so signs, spaces, hex and empty text fail here. Any
    // 19-digit number fits in an unsigned 64-bit value, so the conversion below cannot overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    if (!digits.match(text).hasMatch())
        return false;
    // Leading zeros pass: "007" matches and gives 7.
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    // Zero is refused, which keeps 0 free to mean "not given" in the caller's fields. The cap
    // applies after conversion: "9223372036854775808" passes the regex but exceeds qint64's
    // maximum and fails.
    if (!ok || n == 0 || n > static_cast<qulonglong>(max))
        return false;
    *value = static_cast<qint64>(n);
    // The output is written only on success, so a caller's field keeps its default when parsing
    // fails.
    return true;
}

// What an option is beside its name; flags of Option::traits.
enum Trait : unsigned {
    Repeats = 1 << 0,  // may be given more than once
    Alone = 1 << 1,    // a run of its own, left out of the check's usage line
    Required = 1 << 2, // the check's usage line starts with it
    OrLast = 1 << 3,   // in the usage, an alternative to the option before it
    InStream = 1 << 4, // in the usage, inside the brackets of --stream
    NeedsPort = 1 << 5 // only a check uses it, not --echo alone
};

// The terminal check's own options: the parser, --help and the usage line
// all come from here.
struct Option
{
    const char *name;
    const char *value; // the value's name in the help; nullptr: a flag
    unsigned traits;
    const char *help;            // lines of at most 60 columns
    const char *alias = nullptr; // a one-letter name beside it
};

// The order matters. Usage folds an OrLast or InStream entry into the part before it, so --seconds
// must follow --blocks, and --block-size, --in-flight and --idle-gaps must follow --stream. --help
// and OptionNames list the options in this order too. The names here are also the strings Parse
// asks the parser about.
constexpr Option Options[] = {
    {"list", nullptr, Alone, "list the serial ports, one per line, with their details"},
    {"port", "PORT", Repeats | Required,
     "check PORT: a name as listed (ttyUSB0) or a path\n"
     "(/dev/ttyUSB0, /dev/serial/by-id/...); repeat it to check\n"
     "several ports at once, each on its own"},
    {"echo", "PORT", Repeats,
     "send back every byte that arrives on PORT, as a jumper\n"
     "would: the far end of a null-modem cable to a --port of\n"
     "this run or of another machine; alone, until Ctrl+C"},
    {"blocks", "N", NeedsPort, "end each port's check after N blocks"},
    {"seconds", "S", NeedsPort | OrLast, "end each port's check after S seconds"},
    {"keep-going", nullptr, NeedsPort, "count faults and go on instead of ending at the first"},
    {"report", "FILE", 0,
     "also write the result as JSON to FILE (- for stdout; the\n"
     "summary and fault lines then go to stderr); with several\n"
     "ports, {\"ports\": [one object per port], \"verdict\": ...}"},
    {"junit", "FILE", 0,
     "also write a JUnit XML report to FILE: one test case per\n"
     "port (per port and rate in a sweep), for a CI server\n"
     "(- for stdout, as with --report)"},
    {"baud", "RATE[,RATE...]", 0,
     "the line's rate in bit/s (115200): any rate the driver\n"
     "takes; the rate the driver really set is read back, and a\n"
     "rate it refused is an error, one it rounded is reported;\n"
     "on a 16550-type UART the rate its divisor gives decides;\n"
     "several rates are a sweep: the whole check at each rate\n"
     "in turn, each with the run's --blocks or --seconds, and a\n"
     "line with the rates that passed and those that failed"},
    {"parity", "P", 0, "none, even, odd, mark or space (none)"},
    {"stop-bits", "N", 0, "1 or 2 (1)"},
    {"data-bits", "8", 0,
     "the data bits are always 8, since the frames need every\n"
     "bit of every byte; the data bits, parity, stop bits and\n"
     "flow the driver holds are read back, and one it did not\n"
     "take is an error"},
    {"flow", "F", 0,
     "none or rts-cts (none): hardware flow control, for a plug\n"
     "that loops RTS to CTS"},
    {"lines", nullptr, NeedsPort,
     "first check the handshake lines with a full loopback plug\n"
     "(RTS-CTS 7-8, DTR-DSR-DCD 4-6-1, RI where wired) and a\n"
     "break; alone, without --blocks or --seconds, only that"},
    {"internal-loopback", nullptr, NeedsPort,
     "check with no plug fitted: the UART's internal loopback\n"
     "mode brings the data back (and, with --lines, RTS to CTS\n"
     "and DTR to DSR), and is cleared at the end; a driver\n"
     "without it (USB bridges, pseudo-terminals) is an error"},
    {"stream", nullptr, NeedsPort,
     "stream blocks back to back instead of one at a time, to load\n"
     "the line in both directions: every block carries a sequence\n"
     "number and data that follow from it, and each lost, doubled,\n"
     "reordered or damaged block, stray bytes and a stall are\n"
     "found, counted and placed (docs/stream.md)"},
    {"block-size", "N", NeedsPort | InStream,
     "a stream block's whole frame, 16 to 255 bytes (255)"},
    {"in-flight", "BYTES", NeedsPort | InStream,
     "the most bytes a stream keeps sent and not yet back; by\n"
     "default what the line carries in 32 ms (twice a 16 ms USB\n"
     "latency timer) at the run's rate, at least 4 blocks and at\n"
     "most 32768"},
    {"idle-gaps", "MS", NeedsPort | InStream,
     "pause a stream for MS ms after each second of sending, once\n"
     "the line is empty: a bridge that loses the first byte after\n"
     "a pause shows"},
    {"help", nullptr, Alone, "this text", "h"},
    {"version", nullptr, Alone, "the program's version"},
};

// The highest rate a Linux serial driver can be asked for.
constexpr qint64 MaxBaud = 100'000'000;
// A stream's bounds: the ledger of blocks in flight, a pause a bridge may take.
constexpr qint64 MaxInFlight = 1 << 20;
// 60000 ms, so an --idle-gaps value also fits the int it is stored in.
constexpr qint64 MaxIdleGapMs = 60'000;

// A linear search by long name or one-letter alias, so "h" and "help" both give the --help entry.
// It returns nullptr for any other text, and callers dereference the result only for names the
// parser itself registered.
const Option *Find(const QString &name)
{
    for (const Option &option : Options) {
        if (name == QLatin1String(option.name) ||
            (option.alias && name == QLatin1String(option.alias)))
            return &option;
    }
    return nullptr;
}

// An option's name as the user writes it.
QString Dashed(const QString &name)
{
    // Length alone decides the dashes: "h" gives "-h", "port" gives "--port".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// An option as the user writes it, with its value's name.
QString Syntax(const Option &option)
{
    // A flag is just its dashed name. A value option adds its value's name: "--port PORT".
    const QString dashed = Dashed(QLatin1String(option.name));
    return option.value ? dashed + QLatin1Char(' ') + QLatin1String(option.value) : dashed;
}

// The usage line's width, and the column of the help's texts.
constexpr int UsageWidth = 80;
// The options' help texts start at this column.
constexpr int HelpColumn = 19;

// The option an argument names, without dashes and value; empty for an
// argument that is no option.
QString NameOf(const QString &argument)
{
    // "--baud=9600" gives "baud" and "--" gives an empty name. Only the double-dash form is cut at
    // '='.
    if (argument.startsWith(QLatin1String("--")))
        return argument.mid(2).section(QLatin1Char('='), 0, 0);
    // "-h" gives "h", while a lone "-" or a plain word like "ttyUSB0" falls through as no option.
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
        return argument.mid(1);
    return QString();
}

// The stream's options; an empty reason when they fit.
QString ParseStream(const QCommandLineParser &parser, ConsoleOptions &options)
{
    // This is read before the loop, because each of the three values below needs it. The first one
    // given without --stream is the one named in the error.
    options.stream = parser.isSet(QStringLiteral("stream"));
    for (const char *name : {"block-size", "in-flight", "idle-gaps"}) {
        if (parser.isSet(QLatin1String(name)) && !options.stream)
            return QStringLiteral("--%1 needs --stream").arg(QLatin1String(name));
    }
    qint64 value = 0;
    const QString size = parser.value(QStringLiteral("block-size"));
    if (parser.isSet(QStringLiteral("block-size"))) {
        // ParseCount already enforces the upper bound. The lower bound is checked separately, so
        // "8" parses but is refused as shorter than a whole frame.
        if (!ParseCount(size, StreamBlock::MaxSize, &value) || value < StreamBlock::MinSize)
            return QStringLiteral("--block-size takes a whole frame's length from %1 to %2 "
                                  "bytes, not '%3'")
                .arg(StreamBlock::MinSize)
                .arg(StreamBlock::MaxSize)
                .arg(size);
        // The value is at most StreamBlock::MaxSize, so the cast to int keeps it.
        options.blockSize = static_cast<int>(value);
    }
    // The in-flight floor is one block of the size this run will really use. With --block-size
    // 100, "--in-flight 64" is refused and the message names 100.
    const int block = options.blockSize > 0 ? options.blockSize : StreamBlock::DefaultSize;
    const QString inFlight = parser.value(QStringLiteral("in-flight"));
    if (parser.isSet(QStringLiteral("in-flight"))) {
        if (!ParseCount(inFlight, MaxInFlight, &value) || value < block)
            return QStringLiteral("--in-flight takes bytes from one block (%1) to %2, not '%3'")
                .arg(block)
                .arg(MaxInFlight)
                .arg(inFlight);
        // Kept as given. A value of 0 is left to mean "the default at the run's rate".
        options.inFlight = value;
    }
    const QString gaps = parser.value(QStringLiteral("idle-gaps"));
    if (parser.isSet(QStringLiteral("idle-gaps"))) {
        // Accepts 1 to 60000 ms, and 0 stays "no gaps".
        if (!ParseCount(gaps, MaxIdleGapMs, &value))
            return QStringLiteral("--idle-gaps takes milliseconds from 1 to %1, not '%2'")
                .arg(MaxIdleGapMs)
                .arg(gaps);
        options.idleGapsMs = static_cast<int>(value);
    }
    return QString();
}

} // namespace

// Walks the arguments once and copies everything that is not a Qt application option. An option in
// withValue also swallows the next argument unless its value was written inline. For example,
// ["-style", "fusion", "--port", "x"] gives ["--port", "x"], and "--style=fusion" drops only
// itself.
QStringList ConsoleOptions::WithoutQtOptions(const QStringList &args)
{
    // The application options that Qt documents for its GUI and widget
    // applications, in both the single- and the double-dash form.
    static const QStringList withValue{
        QStringLiteral("display"),         QStringLiteral("geometry"),
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
        QStringLiteral("style"),           QStringLiteral("stylesheet")};
    // Qt's option flags carry no value and are dropped on their own.
    static const QStringList flags{QStringLiteral("reverse"),       QStringLiteral("widgetcount"),
                                   QStringLiteral("qmljsdebugger"), QStringLiteral("sync"),
                                   QStringLiteral("nograb"),        QStringLiteral("dograb")};
    QStringList rest;
    for (int k = 0; k < args.size(); ++k) {
        const QString &argument = args.at(k);
        const QString name = NameOf(argument);
        // Any '=' in the argument counts as an inline value, and then no following argument is
        // consumed.
        const bool inline_ = argument.contains(QLatin1Char('='));
        if (withValue.contains(name)) {
            // A value option in last place moves k past the end, and the loop simply stops.
            if (!inline_)
                ++k; // its value
            continue;
        }
        if (!flags.contains(name))
            rest << argument;
    }
    return rest;
}

// This is how a terminal run is told from a window start. Double-dash arguments are looked up in
// the table, and single-dash ones count only as "-h". So ["-style", "fusion"] returns false and
// the window opens, while ["--port=ttyS0"] returns true.
bool ConsoleOptions::NamesOwnOption(const QStringList &args)
{
    for (const QString &argument : args) {
        const QString name = NameOf(argument);
        // Single-dash words belong to Qt (-style, -session); only -h is ours.
        const bool dashed = argument.startsWith(QLatin1String("--")) || name == QLatin1String("h");
        if (dashed && Find(name))
            return true;
    }
    return false;
}

// Builds one part per option, skipping Alone ones. Then it wraps the parts onto lines of at most
// UsageWidth columns below the "comport-check" head, and frames that with the --list, --echo and
// --help/--version lines.
QString ConsoleOptions::Usage()
{
    // The check's line: every option it takes, wrapped below its start.
    QStringList parts;
    for (const Option &option : Options) {
        if (option.traits & Alone)
            continue;
        const QString given = Syntax(option);
        // A required option that repeats shows its first use bare and then the repetition: "--port
        // PORT [--port PORT ...]".
        if (option.traits & Required) {
            parts << given;
            if (option.traits & Repeats)
                parts << QStringLiteral("[%1 ...]").arg(given);
        } else if ((option.traits & (OrLast | InStream)) && !parts.isEmpty()) {
            const QString joint =
                option.traits & OrLast ? QStringLiteral(" | ") : QStringLiteral(" [");
            const QString tail = option.traits & OrLast ? QString() : QStringLiteral("]");
            QString &last = parts.last();
            // The insertion lands just before the previous part's closing bracket. "[--blocks N]"
            // becomes "[--blocks N | --seconds S]", and "[--stream]" becomes "[--stream
            // [--block-size N]]". A second InStream option nests beside the first inside the same
            // brackets.
            last.insert(last.size() - 1, joint + given + tail);
        } else {
            parts << QStringLiteral("[%1%2]").arg(
                given, option.traits & Repeats ? QStringLiteral(" ...") : QString());
        }
    }
    const QString head = QStringLiteral("       comport-check ");
    const QString indent(head.size(), QLatin1Char(' '));
    QString check = head;
    int column = check.size();
    for (const QString &part : parts) {
        // The first part always stays on the head's line. After that, a part that would pass the
        // width, counting its separating space, starts a new line indented to the head's width. A
        // part wider than a whole line still goes there alone.
        if (column > head.size() && column + 1 + part.size() > UsageWidth) {
            check += QLatin1Char('\n') + indent;
            column = indent.size();
        } else if (column > head.size()) {
            check += QLatin1Char(' ');
            ++column;
        }
        check += part;
        column += part.size();
    }
    // "echo" is in the table, so the dereference always has an entry.
    const QString echo = Syntax(*Find(QStringLiteral("echo")));
    return QStringLiteral("usage: comport-check %1\n").arg(Dashed(QStringLiteral("list"))) + check +
           QStringLiteral("\n       comport-check %1 [%1 ...]\n").arg(echo) +
           QStringLiteral("       comport-check %1 | %2\n")
               .arg(Dashed(QStringLiteral("help")), Dashed(QStringLiteral("version")));
}

// An alias is listed before its long name, so --help contributes "-h" and then "--help".
QStringList ConsoleOptions::OptionNames()
{
    QStringList names;
    for (const Option &option : Options) {
        if (option.alias)
            names << Dashed(QLatin1String(option.alias));
        names << Dashed(QLatin1String(option.name));
    }
    return names;
}

// Each option row is two spaces and its syntax, padded so the text starts at HelpColumn. "--port
// PORT" takes 2+11 columns and gets 6 spaces. "--internal-loopback" takes 21, so its text starts
// on the next line. A help text's own line breaks are re-indented to the same column.
QString ConsoleOptions::Help()
{
    QString options;
    for (const Option &option : Options) {
        QString given = Syntax(option);
        if (option.alias)
            given.prepend(Dashed(QLatin1String(option.alias)) + QStringLiteral(", "));
        const QString indent(HelpColumn, QLatin1Char(' '));
        options += QStringLiteral("  ") + given;
        // A long name takes a line of its own.
        if (2 + given.size() < HelpColumn)
            options += QString(HelpColumn - 2 - given.size(), QLatin1Char(' '));
        else
            options += QLatin1Char('\n') + indent;
        options +=
            QString::fromUtf8(option.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) +
            QLatin1Char('\n');
    }
    return QStringLiteral(
               "comport-check: checks an RS-232 port through a loopback jumper (pins 3 TxD and\n"
               "2 RxD joined). Without options of its own it opens the window (Qt's options,\n"
               "such as -style or -platform, go to the window); with them it runs the same\n"
               "check in the terminal.\n\n") +
           Usage() + QLatin1Char('\n') + options +
           QStringLiteral(
               "\n"
               "Without --blocks or --seconds a port's check runs until its first fault (or,\n"
               "with --keep-going, until Ctrl+C); a fault ends that port's check and the\n"
               "others go on. Ctrl+C or SIGTERM ends every check with its summary, once the\n"
               "block on its way has its verdict; a second one ends them at once. With\n"
               "several ports a table of all ports and an overall verdict follow the\n"
               "summaries. A port named twice, also through a link (/dev/serial/by-id/...),\n"
               "is a usage error. A block's reply is due within 2000 ms, or twice its wire\n"
               "time and one second more where the rate makes that longer. --echo uses the\n"
               "run's line settings and follows the sweep of the first --port.\n"
               "SIGHUP (the terminal closed) ends the run as SIGTERM does. The reports are\n"
               "written at the end, whole or not at all: a file is replaced at once, a device\n"
               "or FIFO is written in place. The same file for both reports, or a report onto\n"
               "a port of the run, is a usage error.\n"
               "\n"
               "Exit status: 0 every block of every port came back verified; 1 a fault was\n"
               "seen on a port, or a port could not be opened while others were checked;\n"
               "2 the run could not be made (bad options, a report that cannot be written or\n"
               "is lost at the end, whatever the check found;\n"
               "no port could be checked: missing, busy or not permitted, or no block\n"
               "checked at all; --lines alone on a driver without modem lines; a rate or a\n"
               "setting the driver did not take, or --lines that could not check the lines,\n"
               "unless a fault was found; --internal-loopback on a driver without the mode).\n"
               "--echo alone ends with 0 once stopped, 2 when no port of it could be opened, 1\n"
               "when only some could or one went away (it ends when the last one went away);\n"
               "beside --port, an --echo port that could not be opened or went away makes a\n"
               "pass 1.\n");
}

// Empty arguments leave the default Mode::Window, meaning no terminal run. Otherwise the table is
// registered with QCommandLineParser, the parser's errors are re-worded, and each value is
// validated and stored. Help and version win only after the values are valid, then the
// combinations of options are checked, and the result is List or Run. The first failure returns at
// once.
ConsoleOptions ConsoleOptions::Parse(const QStringList &args)
{
    ConsoleOptions options;
    if (args.isEmpty())
        return options;

    // Records the reason and returns a copy of the options as they stand. Each early return uses
    // it, so fields set before the error stay set beside Mode::Error.
    const auto fail = [&options](const QString &reason) {
        options.mode = Mode::Error;
        options.error = reason;
        return options;
    };

    QCommandLineParser parser;
    for (const Option &option : Options) {
        QStringList names{QLatin1String(option.name)};
        if (option.alias)
            names.prepend(QLatin1String(option.alias));
        // The alias goes first, so names.last() is always the long name and serves as the value's
        // name.
        parser.addOption(option.value ? QCommandLineOption(names, QString(), names.last())
                                      : QCommandLineOption(names));
    }
    // QCommandLineParser takes the first element as the program name, so one is put in front of
    // the arguments.
    const bool parsed = parser.parse(QStringList{QStringLiteral("comport-check")} + args);

    // The parser's own messages, in the words the check has always used.
    const QStringList unknown = parser.unknownOptionNames();
    // The parser may report only part of what was written. Matching its name or the start of a
    // name lets the message quote the argument as given without any "=value": "--bogus=3" is
    // reported as "--bogus".
    if (!unknown.isEmpty()) {
        for (const QString &argument : args) {
            const QString name = NameOf(argument);
            if (!name.isEmpty() && !Find(name) &&
                (name == unknown.first() || name.startsWith(unknown.first())))
                return fail(QStringLiteral("unknown option: %1").arg(argument.section('=', 0, 0)));
        }
        // When no argument matched, the parser's own name is used, with dashes added.
        return fail(QStringLiteral("unknown option: %1").arg(Dashed(unknown.first())));
    }
    // Two cases get the check's own wording before the parser's text is used. A flag written with
    // a value, like "--list=1", gives "--list takes no value". A value option in last place, like
    // a bare "--port", gives "--port needs a value".
    if (!parsed) {
        // A flag written with a value, or a value option with nothing after it.
        for (const QString &argument : args) {
            const Option *option = Find(NameOf(argument));
            if (option && !option->value && argument.contains(QLatin1Char('=')))
                return fail(QStringLiteral("%1 takes no value").arg(Dashed(NameOf(argument))));
        }
        const Option *last = Find(NameOf(args.last()));
        if (last && last->value)
            return fail(QStringLiteral("%1 needs a value").arg(Dashed(NameOf(args.last()))));
        return fail(parser.errorText());
    }
    // Any word that is not an option is refused, and the first one is named.
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    const QStringList seen = parser.optionNames();
    // The parse succeeded yet yielded neither an option nor a positional argument, which happens
    // for a lone "--".
    if (seen.isEmpty()) // nothing but "--"
        return fail(QStringLiteral("unexpected argument: %1").arg(args.first()));
    // The names here are registered ones, so Find cannot fail. A name that occurs more than once
    // is an error unless its option repeats.
    for (const QString &name : seen) {
        const Option *option = Find(name);
        if (seen.count(name) > 1 && !(option->traits & Repeats))
            return fail(QStringLiteral("%1 is given twice").arg(Dashed(name)));
        // "--port=" parses with an empty value and is refused here.
        if (option->value && parser.values(name).contains(QString()))
            return fail(QStringLiteral("%1 needs a value").arg(Dashed(name)));
    }

    options.keepGoing = parser.isSet(QStringLiteral("keep-going"));
    options.ports = parser.values(QStringLiteral("port"));
    options.echoPorts = parser.values(QStringLiteral("echo"));
    options.reportPath = parser.value(QStringLiteral("report"));
    options.junitPath = parser.value(QStringLiteral("junit"));
    // Two names of one device would check it against itself.
    QHash<QString, QString> devices;
    // Every --port and --echo name is reduced to its device path, and the first naming of a device
    // is remembered. The same text twice gives "is given twice". Two spellings of one device, such
    // as a link and its target, are reported with both spellings and the path.
    for (const QString &option : {QStringLiteral("port"), QStringLiteral("echo")}) {
        for (const QString &name : parser.values(option)) {
            const QString given = Dashed(option) + QLatin1Char(' ') + name;
            const QString device = PortList::DevicePath(name);
            if (devices.contains(device)) {
                const QString earlier = devices.value(device);
                return fail(earlier == given ? QStringLiteral("%1 is given twice").arg(given)
                                             : QStringLiteral("%1 and %2 name the same device %3")
                                                   .arg(earlier, given, device));
            }
            devices.insert(device, given);
        }
    }
    // Two reports in one file leave only the last; a report into a port of the
    // run writes into the check. Files are compared, not names.
    if (!options.reportPath.isEmpty() && !options.junitPath.isEmpty() &&
        ReportFile::SameFile(options.reportPath, options.junitPath))
        return fail(QStringLiteral("--report %1 and --junit %2 name the same file")
                        .arg(options.reportPath, options.junitPath));
    // Each report path is compared with each device of the run through ReportFile::SameFile, so a
    // path that reaches a port by another name is caught too.
    for (const QString &report : {QStringLiteral("report"), QStringLiteral("junit")}) {
        const QString path = parser.value(report);
        if (path.isEmpty())
            continue;
        for (auto device = devices.cbegin(); device != devices.cend(); ++device) {
            if (ReportFile::SameFile(path, device.key()))
                return fail(QStringLiteral("%1 and %2 name the same device %3")
                                .arg(device.value(), Dashed(report) + QLatin1Char(' ') + path,
                                     device.key()));
        }
    }
    // Any positive count up to qint64's maximum is taken. On failure options.blocks stays 0.
    const QString blocks = parser.value(QStringLiteral("blocks"));
    if (parser.isSet(QStringLiteral("blocks")) &&
        !ParseCount(blocks, std::numeric_limits<qint64>::max(), &options.blocks))
        return fail(QStringLiteral("--blocks needs a positive whole number, not '%1'").arg(blocks));
    const QString seconds = parser.value(QStringLiteral("seconds"));
    // MaxSeconds is 3162240000 s. Times 1000 that is about 3.2e12 ms, far inside 64 bits.
    if (parser.isSet(QStringLiteral("seconds")) &&
        !ParseCount(seconds, MaxSeconds, &options.seconds))
        return fail(
            QStringLiteral("--seconds needs a positive whole number of at most %1, not '%2'")
                .arg(MaxSeconds)
                .arg(seconds));

    // "9600,115200" gives the stages [9600, 115200]. An empty piece, as in "9600,,19200", fails
    // the digit check, and a rate named twice is refused.
    const QString bauds = parser.value(QStringLiteral("baud"));
    if (parser.isSet(QStringLiteral("baud"))) {
        for (const QString &text : bauds.split(QLatin1Char(','))) {
            qint64 rate = 0;
            if (!ParseCount(text, MaxBaud, &rate))
                return fail(QStringLiteral("--baud needs rates in bit/s, whole numbers from 1 to "
                                           "%1 separated by commas, not '%2'")
                                .arg(MaxBaud)
                                .arg(bauds));
            // All rates are at most MaxBaud (1e8), so the cast to qint32 keeps them.
            if (options.bauds.contains(static_cast<qint32>(rate)))
                return fail(QStringLiteral("--baud names %1 twice").arg(rate));
            options.bauds << static_cast<qint32>(rate);
        }
        // The first stage runs at the first rate listed.
        options.line.baud = options.bauds.first();
    }
    const QString parity = parser.value(QStringLiteral("parity"));
    if (parser.isSet(QStringLiteral("parity")) &&
        !LineSettings::ParseParity(parity, &options.line.parity))
        return fail(
            QStringLiteral("--parity takes none, even, odd, mark or space, not '%1'").arg(parity));
    const QString stopBits = parser.value(QStringLiteral("stop-bits"));
    if (parser.isSet(QStringLiteral("stop-bits"))) {
        // Only the exact texts are taken, so "01" or "2.0" is refused.
        if (stopBits != QLatin1String("1") && stopBits != QLatin1String("2"))
            return fail(QStringLiteral("--stop-bits takes 1 or 2, not '%1'").arg(stopBits));
        options.line.stopBits = stopBits.toInt();
    }
    const QString flow = parser.value(QStringLiteral("flow"));
    if (parser.isSet(QStringLiteral("flow"))) {
        if (flow == QLatin1String("rts-cts"))
            options.line.flow = LineSettings::Flow::RtsCts;
        else if (flow != QLatin1String("none"))
            return fail(QStringLiteral("--flow takes none or rts-cts, not '%1'").arg(flow));
    }
    const QString dataBits = parser.value(QStringLiteral("data-bits"));
    // Only "8" is accepted, and nothing is stored since 8 is the only setting.
    if (parser.isSet(QStringLiteral("data-bits")) && dataBits != QLatin1String("8"))
        return fail(QStringLiteral("--data-bits can only be 8: the check's frames need every bit "
                                   "of every byte, not '%1'")
                        .arg(dataBits));
    options.lines = parser.isSet(QStringLiteral("lines"));
    options.internalLoopback = parser.isSet(QStringLiteral("internal-loopback"));
    // Runs after the line settings, so a stream error comes only once every earlier value has
    // passed.
    const QString streamError = ParseStream(parser, options);
    if (!streamError.isEmpty())
        return fail(streamError);
    // Without --baud the single stage runs at LineSettings' default rate, so bauds is never empty
    // afterwards.
    if (options.bauds.isEmpty())
        options.bauds << options.line.baud;

    // Reached only with valid values, so "--help --baud x" still reports the bad rate. With both
    // --help and --version, help wins.
    if (parser.isSet(QStringLiteral("help"))) {
        options.mode = Mode::Help;
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.mode = Mode::Version;
        return options;
    }
    // Each combination below is refused in this order, and the first that applies names the
    // reason.
    if (options.blocks > 0 && options.seconds > 0)
        return fail(QStringLiteral("--blocks and --seconds cannot be combined"));
    // Hardware flow control drives RTS itself; the line check must drive it.
    if (options.lines && options.line.flow == LineSettings::Flow::RtsCts)
        return fail(QStringLiteral("--lines drives RTS itself and cannot be combined with "
                                   "--flow rts-cts"));
    // The UART's own loop keeps everything inside the chip.
    if (options.internalLoopback && !options.echoPorts.isEmpty())
        return fail(QStringLiteral("--internal-loopback keeps the data inside the UART: nothing "
                                   "reaches a --echo port"));
    // Each stage of a sweep must end by itself for the next to begin.
    if (options.bauds.size() > 1 && options.blocks == 0 && options.seconds == 0)
        return fail(QStringLiteral("--baud with several rates needs --blocks or --seconds"));
    // --list runs alone. Any second option name, including one that passed every check above, is
    // refused.
    if (parser.isSet(QStringLiteral("list"))) {
        if (seen.size() > 1)
            return fail(QStringLiteral("--list takes no other option"));
        options.mode = Mode::List;
        return options;
    }
    // Without --port and without --echo, every option left here needs a port, so the first name
    // seen fails: "--baud 9600" alone gives "--baud needs --port". With --echo, only options
    // marked NeedsPort fail, such as "--blocks 5".
    if (options.ports.isEmpty()) {
        // Playing the jumper alone is a run of its own; what only a check
        // uses needs a port to check.
        for (const QString &name : seen) {
            if (options.echoPorts.isEmpty() || (Find(name)->traits & NeedsPort))
                return fail(QStringLiteral("%1 needs --port").arg(Dashed(name)));
        }
    }
    // Every check has passed: ports and echo ports are validated and distinct, and the limits fit
    // together.
    options.mode = Mode::Run;
    return options;
}

// Used for arguments that neither Qt nor the check takes. A reason from Parse is kept, and any
// other outcome is overwritten with an error naming the first argument.
ConsoleOptions ConsoleOptions::Rejected(const QStringList &args)
{
    ConsoleOptions options = Parse(args);
    if (options.mode != Mode::Error) {
        options.mode = Mode::Error;
        options.error = QStringLiteral("unexpected argument: %1").arg(args.first());
    }
    return options;
}
