// fakeserial: an LD_PRELOAD library that gives the pseudo-terminal slaves a
// program opens the modem lines, error counters, break and line speed of a
// real serial port with a loopback plug, and on request the serial info and
// internal loopback mode of a 16550 UART. Every other descriptor goes straight
// to the real calls. FakeSerial.h describes how tests steer it.

#include "FakeSerial.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace FakeSerial;

// The kernel's generic values, which glibc's headers leave out.
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

namespace {

// Inputs of the port, each wired to an output (RTS or DTR) or to nothing.
enum Input { Cts, Dsr, Dcd, Ri, InputCount };
constexpr const char *kInputNames[InputCount] = {"cts", "dsr", "dcd", "ri"};
constexpr int kInputBits[InputCount] = {TIOCM_CTS, TIOCM_DSR, TIOCM_CAR, TIOCM_RNG};
constexpr int kOutputs = TIOCM_RTS | TIOCM_DTR;

constexpr int kMaxRates = 8;

// The character format's parts, each a setting a driver may refuse.
enum Setting { DataBits, Parity, StopBits, Flow, SettingCount };
constexpr const char *kSettingNames[SettingCount] = {"data-bits", "parity", "stop-bits", "flow"};
constexpr tcflag_t kSettingBits[SettingCount] = {CSIZE, PARENB | PARODD | CMSPAR, CSTOPB, CRTSCTS};
// What a pty clears or forces in every termios it is given: kept per port.
constexpr tcflag_t kRecordedBits = CSIZE | PARENB;
constexpr int kMaxPorts = 16;

struct RateRule
{
    int requested;
    int effective; // -1: refused, the port keeps the rate it had
};

// How the driver takes TIOCM_LOOP.
enum class Loop {
    On,      // loops the lines and the data, as an 8250 does
    Ignored, // drops the bit without an error, as USB bridges do
    NoData,  // keeps the bit and loops the lines, but the data still goes out
};

struct Config
{
    int source[InputCount] = {TIOCM_RTS, TIOCM_DTR, TIOCM_DTR, 0};
    int stuck[InputCount] = {-1, -1, -1, -1}; // -1: follows its wire; 0 low; 1 high
    bool noLines = false;
    bool noCounters = false;
    bool breakByte = true;
    bool noBreak = false;
    RateRule rates[kMaxRates] = {};
    int rateCount = 0;
    int serialType = -1; // TIOCGSERIAL's type; -1: TIOCGSERIAL fails as a pty's does
    int baudBase = 0;
    int customDivisor = 0; // with ASYNC_SPD_CUST
    Loop loop = Loop::On;
    bool loopSet = false; // ports start in loopback mode
    bool refuse[SettingCount] = {};
};

struct Port
{
    dev_t device = 0;
    char path[64] = {};
    int outputs = kOutputs; // Linux raises DTR and RTS when a port opens
    serial_icounter_struct counts = {};
    bool recorded = false;  // a termios was set through the library
    tcflag_t cflagBits = 0; // of kRecordedBits, as last set
    bool loop = false;
    // OUT1 and OUT2, which TIOCMGET leaves out; a PC's 8250 sets OUT2.
    int outBits = TIOCM_OUT2;
};

using IoctlFn = int (*)(int, unsigned long, ...);
using TcsetattrFn = int (*)(int, int, const struct termios *);
using TcgetattrFn = int (*)(int, struct termios *);
using TcsendbreakFn = int (*)(int, int);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using CloseFn = int (*)(int);

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t once = PTHREAD_ONCE_INIT;
IoctlFn realIoctl;
TcsetattrFn realTcsetattr;
TcgetattrFn realTcgetattr;
TcsendbreakFn realTcsendbreak;
WriteFn realWrite;
CloseFn realClose;
// Until a port enters the loopback mode, write and close go straight through.
std::atomic<bool> anyLoop{false};
Config config;
serial_icounter_struct templateCounts; // counters a port starts with
Port ports[kMaxPorts];
int portCount = 0;
const char *controlPath;
off_t controlOffset = 0;

void Note(const char *what, const char *text)
{
    fprintf(stderr, "fakeserial: %s: %s\n", what, text);
}

// Parses "rts-cts,dtr-dsr,..."; an input named nowhere is wired to nothing.
void ParseLines(const char *text)
{
    for (int &s : config.source)
        s = 0;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    char *save = nullptr;
    for (char *item = strtok_r(buffer, ", ", &save); item; item = strtok_r(nullptr, ", ", &save)) {
        char *dash = strchr(item, '-');
        bool known = false;
        if (dash) {
            *dash = '\0';
            const int output = strcmp(item, "rts") == 0   ? TIOCM_RTS
                               : strcmp(item, "dtr") == 0 ? TIOCM_DTR
                                                          : 0;
            for (int i = 0; i < InputCount && output; ++i) {
                if (strcmp(dash + 1, kInputNames[i]) == 0) {
                    config.source[i] = output;
                    known = true;
                }
            }
        }
        if (!known)
            Note("unknown wire", item);
    }
}

// Parses "cts,dcd:high": inputs stuck low (the default) or high.
void ParseBroken(const char *text)
{
    for (int &s : config.stuck)
        s = -1;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    char *save = nullptr;
    for (char *item = strtok_r(buffer, ", ", &save); item; item = strtok_r(nullptr, ", ", &save)) {
        char *colon = strchr(item, ':');
        int level = 0;
        if (colon) {
            *colon = '\0';
            level = strcmp(colon + 1, "high") == 0 ? 1 : 0;
        }
        bool known = false;
        for (int i = 0; i < InputCount; ++i) {
            if (strcmp(item, kInputNames[i]) == 0) {
                config.stuck[i] = level;
                known = true;
            }
        }
        if (!known)
            Note("unknown input", item);
    }
}

// Parses "3000000,..." (refuse) or "250000:250312,..." (round); each call
// replaces the rules of its own kind only.
void ParseRates(const char *text, bool refuse)
{
    int kept = 0;
    for (int i = 0; i < config.rateCount; ++i) {
        if ((config.rates[i].effective < 0) != refuse)
            config.rates[kept++] = config.rates[i];
    }
    config.rateCount = kept;
    const char *p = text;
    while (*p && config.rateCount < kMaxRates) {
        char *end = nullptr;
        const long requested = strtol(p, &end, 10);
        if (end == p)
            break;
        long effective = -1;
        if (!refuse && *end == ':')
            effective = strtol(end + 1, &end, 10);
        if (refuse || effective > 0)
            config.rates[config.rateCount++] = {static_cast<int>(requested),
                                                static_cast<int>(effective)};
        p = *end ? end + 1 : end;
    }
}

// Parses "parity,stop-bits,...": the settings the port keeps as they were.
void ParseRefused(const char *text)
{
    for (bool &refused : config.refuse)
        refused = false;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    char *save = nullptr;
    for (char *item = strtok_r(buffer, ", ", &save); item; item = strtok_r(nullptr, ", ", &save)) {
        bool known = false;
        for (int i = 0; i < SettingCount; ++i) {
            if (strcmp(item, kSettingNames[i]) == 0)
                known = config.refuse[i] = true;
        }
        if (!known)
            Note("unknown setting to refuse", item);
    }
}

bool Flag(const char *text)
{
    return text && *text && strcmp(text, "0") != 0;
}

// Parses "16550a:115200" or "16550a:115200:cust=12": TIOCGSERIAL's type (a
// name or the kernel's number), baud_base, and a custom divisor under
// spd_cust. Empty: TIOCGSERIAL fails again.
void ParseSerial(const char *text)
{
    config.serialType = -1;
    config.baudBase = 0;
    config.customDivisor = 0;
    if (!*text)
        return;
    char buffer[128];
    snprintf(buffer, sizeof buffer, "%s", text);
    char *save = nullptr;
    const char *type = strtok_r(buffer, ":", &save);
    const char *base = strtok_r(nullptr, ":", &save);
    const char *custom = strtok_r(nullptr, ":", &save);
    struct Name
    {
        const char *name;
        int type;
    };
    static const Name names[] = {
        {"unknown", PORT_UNKNOWN}, {"8250", PORT_8250},     {"16550", PORT_16550},
        {"16550a", PORT_16550A},   {"16c950", PORT_16C950}, {"xr17v35x", PORT_XR17V35X},
    };
    config.serialType = atoi(type);
    for (const Name &n : names) {
        if (strcmp(type, n.name) == 0)
            config.serialType = n.type;
    }
    config.baudBase = base ? atoi(base) : 0;
    if (custom && strncmp(custom, "cust=", 5) == 0)
        config.customDivisor = atoi(custom + 5);
}

void ParseLoop(const char *text)
{
    config.loop = strcmp(text, "ignored") == 0   ? Loop::Ignored
                  : strcmp(text, "no-data") == 0 ? Loop::NoData
                                                 : Loop::On;
    if (*text && strcmp(text, "on") != 0 && config.loop == Loop::On)
        Note("unknown loop mode", text);
}

// One setting by its environment name; false for a name that is none.
bool ApplySetting(const char *name, const char *value)
{
    if (strcmp(name, "FAKESERIAL_LINES") == 0)
        ParseLines(value);
    else if (strcmp(name, "FAKESERIAL_BROKEN") == 0)
        ParseBroken(value);
    else if (strcmp(name, "FAKESERIAL_NOLINES") == 0)
        config.noLines = Flag(value);
    else if (strcmp(name, "FAKESERIAL_NOCOUNTERS") == 0)
        config.noCounters = Flag(value);
    else if (strcmp(name, "FAKESERIAL_BREAK_BYTE") == 0)
        config.breakByte = Flag(value);
    else if (strcmp(name, "FAKESERIAL_NOBREAK") == 0)
        config.noBreak = Flag(value);
    else if (strcmp(name, "FAKESERIAL_REFUSE_BAUD") == 0)
        ParseRates(value, true);
    else if (strcmp(name, "FAKESERIAL_ROUND_BAUD") == 0)
        ParseRates(value, false);
    else if (strcmp(name, "FAKESERIAL_SERIAL") == 0)
        ParseSerial(value);
    else if (strcmp(name, "FAKESERIAL_LOOP") == 0)
        ParseLoop(value);
    else if (strcmp(name, "FAKESERIAL_LOOP_SET") == 0)
        config.loopSet = Flag(value);
    else if (strcmp(name, "FAKESERIAL_REFUSE") == 0)
        ParseRefused(value);
    else
        return false;
    return true;
}

void Init()
{
    realIoctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    realTcsetattr = reinterpret_cast<TcsetattrFn>(dlsym(RTLD_NEXT, "tcsetattr"));
    realTcgetattr = reinterpret_cast<TcgetattrFn>(dlsym(RTLD_NEXT, "tcgetattr"));
    realTcsendbreak = reinterpret_cast<TcsendbreakFn>(dlsym(RTLD_NEXT, "tcsendbreak"));
    realWrite = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    realClose = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"));
    static const char *const names[] = {
        "FAKESERIAL_LINES",       "FAKESERIAL_BROKEN",     "FAKESERIAL_NOLINES",
        "FAKESERIAL_NOCOUNTERS",  "FAKESERIAL_BREAK_BYTE", "FAKESERIAL_NOBREAK",
        "FAKESERIAL_REFUSE_BAUD", "FAKESERIAL_ROUND_BAUD", "FAKESERIAL_REFUSE",
        "FAKESERIAL_SERIAL",      "FAKESERIAL_LOOP",       "FAKESERIAL_LOOP_SET",
    };
    for (const char *name : names) {
        if (const char *value = getenv(name))
            ApplySetting(name, value);
    }
    controlPath = getenv("FAKESERIAL_CONTROL");
}

// Unix98 pty slaves have majors 136 to 143.
bool IsPtySlave(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

// The UART's own wiring in loopback mode: RTS to CTS, DTR to DSR, OUT2 to
// DCD, OUT1 to RI.
constexpr int kLoopSource[InputCount] = {TIOCM_RTS, TIOCM_DTR, TIOCM_OUT2, TIOCM_OUT1};

int Inputs(const Port &port)
{
    int bits = 0;
    for (int i = 0; i < InputCount; ++i) {
        // A stuck input is the UART's own fault, in the loop as well.
        const bool wired = port.loop ? ((port.outputs | port.outBits) & kLoopSource[i]) != 0
                                     : (port.outputs & config.source[i]) != 0;
        const bool high = config.stuck[i] >= 0 ? config.stuck[i] == 1 : wired;
        if (high)
            bits |= kInputBits[i];
    }
    return bits;
}

// Moves the change counters as a UART does: CTS, DSR and DCD count every
// change, RI only its trailing edge.
void CountChanges(Port &port, int before)
{
    const int changed = before ^ Inputs(port);
    port.counts.cts += (changed & TIOCM_CTS) != 0;
    port.counts.dsr += (changed & TIOCM_DSR) != 0;
    port.counts.dcd += (changed & TIOCM_CAR) != 0;
    port.counts.rng += (changed & TIOCM_RNG) && (before & TIOCM_RNG);
}

Port &PortOf(int fd)
{
    struct stat st;
    fstat(fd, &st);
    for (int i = 0; i < portCount; ++i) {
        if (ports[i].device == st.st_rdev)
            return ports[i];
    }
    // More ports than the table holds share its last entry.
    Port &port = ports[portCount < kMaxPorts ? portCount++ : kMaxPorts - 1];
    port = Port();
    port.device = st.st_rdev;
    port.counts = templateCounts;
    // As a killed run leaves an 8250: its driver keeps the mode across opens.
    if (config.loopSet && config.loop != Loop::Ignored) {
        port.loop = true;
        anyLoop = true;
    }
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, port.path, sizeof port.path - 1);
    port.path[n > 0 ? n : 0] = '\0';
    return port;
}

int *CounterField(serial_icounter_struct &c, const char *name)
{
    struct Field
    {
        const char *name;
        int *field;
    };
    const Field fields[] = {
        {"cts", &c.cts},
        {"dsr", &c.dsr},
        {"rng", &c.rng},
        {"dcd", &c.dcd},
        {"rx", &c.rx},
        {"tx", &c.tx},
        {"frame", &c.frame},
        {"overrun", &c.overrun},
        {"parity", &c.parity},
        {"brk", &c.brk},
        {"buf_overrun", &c.buf_overrun},
    };
    for (const Field &f : fields) {
        if (strcmp(f.name, name) == 0)
            return f.field;
    }
    return nullptr;
}

// "[/dev/pts/N] counter +n|-n|n": moves or sets a counter of that port, or of
// every port (and of ports still to come) without a path.
void ApplyCounterLine(char *line)
{
    char *save = nullptr;
    char *word = strtok_r(line, " \t", &save);
    const char *device = nullptr;
    if (word && word[0] == '/') {
        device = word;
        word = strtok_r(nullptr, " \t", &save);
    }
    const char *amount = strtok_r(nullptr, " \t", &save);
    if (!word || !amount || !CounterField(templateCounts, word)) {
        Note("unknown control line", word ? word : "");
        return;
    }
    const bool relative = amount[0] == '+' || amount[0] == '-';
    const int value = atoi(amount);
    auto move = [&](serial_icounter_struct &c) {
        int *field = CounterField(c, word);
        *field = relative ? *field + value : value;
    };
    if (!device)
        move(templateCounts);
    for (int i = 0; i < portCount; ++i) {
        if (!device || strcmp(device, ports[i].path) == 0)
            move(ports[i].counts);
    }
}

void ApplyControlLine(char *line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    if (!*line || *line == '#')
        return;
    char *equals = strchr(line, '=');
    if (equals && strncmp(line, "FAKESERIAL_", 11) == 0) {
        *equals = '\0';
        int before[kMaxPorts];
        for (int i = 0; i < portCount; ++i)
            before[i] = Inputs(ports[i]);
        if (!ApplySetting(line, equals + 1))
            Note("unknown setting", line);
        // A wire that breaks or mends under way changes its input.
        for (int i = 0; i < portCount; ++i)
            CountChanges(ports[i], before[i]);
        return;
    }
    ApplyCounterLine(line);
}

// Applies the whole lines appended to the control file since the last look.
// Caller holds the lock.
void PollControl()
{
    if (!controlPath)
        return;
    const int fd = open(controlPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if (st.st_size < controlOffset)
            controlOffset = 0; // the file was started anew
        char text[4096];
        ssize_t n;
        while ((n = pread(fd, text, sizeof text - 1, controlOffset)) > 0) {
            text[n] = '\0';
            char *end = strrchr(text, '\n');
            if (!end)
                break; // a line still being written
            *end = '\0';
            controlOffset += end - text + 1;
            char *save = nullptr;
            for (char *line = strtok_r(text, "\n", &save); line;
                 line = strtok_r(nullptr, "\n", &save))
                ApplyControlLine(line);
        }
    }
    close(fd);
}

struct Guard
{
    Guard()
    {
        pthread_mutex_lock(&lock);
        PollControl();
    }
    ~Guard() { pthread_mutex_unlock(&lock); }
};

// The loopback bit and OUT1 and OUT2 of a TIOCMSET, TIOCMBIS or TIOCMBIC.
void SetLoopBits(Port &port, unsigned long request, int bits)
{
    constexpr int outs = TIOCM_OUT1 | TIOCM_OUT2;
    const bool named = (bits & TIOCM_LOOP) != 0;
    if (request == TIOCMSET) {
        port.outBits = bits & outs;
        if (config.loop != Loop::Ignored)
            port.loop = named;
    } else if (request == TIOCMBIS) {
        port.outBits |= bits & outs;
        if (named && config.loop != Loop::Ignored)
            port.loop = true;
    } else {
        port.outBits &= ~bits;
        if (named)
            port.loop = false;
    }
    if (port.loop)
        anyLoop = true;
}

int ModemLines(int fd, unsigned long request, int *arg)
{
    Guard guard;
    if (config.noLines)
        return realIoctl(fd, request, arg);
    Port &port = PortOf(fd);
    if (request == TIOCMGET) {
        *arg = port.outputs | Inputs(port) | (port.loop ? TIOCM_LOOP : 0);
        return 0;
    }
    const int before = Inputs(port);
    SetLoopBits(port, request, *arg);
    if (request == TIOCMSET)
        port.outputs = *arg & kOutputs;
    else if (request == TIOCMBIS)
        port.outputs |= *arg & kOutputs;
    else
        port.outputs &= ~*arg;
    CountChanges(port, before);
    return 0;
}

// The bytes a port in loopback mode sends come straight back to it, as the
// break does: through TIOCSTI, with PARMRK off so that a 0xFF stays single.
void LoopData(int fd, const char *bytes, size_t count)
{
    KernelTermios2 t{};
    const bool marked = realIoctl(fd, kGetTermios2, &t) == 0 && (t.c_iflag & PARMRK);
    KernelTermios2 plain = t;
    plain.c_iflag &= ~PARMRK;
    if (marked)
        realIoctl(fd, kSetTermios2, &plain);
    for (size_t i = 0; i < count; ++i) {
        if (realIoctl(fd, TIOCSTI, &bytes[i]) != 0) {
            Note("looped byte", strerror(errno));
            break;
        }
    }
    if (marked)
        realIoctl(fd, kSetTermios2, &t);
}

// A 16550-type UART of the configured base rate, as its 8250 driver tells it.
int SerialInfo(int fd, unsigned long request, serial_struct *arg)
{
    Guard guard;
    if (config.serialType < 0)
        return realIoctl(fd, request, arg);
    serial_struct info{};
    info.type = config.serialType;
    info.line = static_cast<int>(&PortOf(fd) - ports);
    info.xmit_fifo_size = 16;
    info.baud_base = config.baudBase;
    if (config.customDivisor > 0) {
        info.flags = ASYNC_SPD_CUST;
        info.custom_divisor = config.customDivisor;
    }
    *arg = info;
    return 0;
}

// Qt clears spd_cust with TIOCSSERIAL before it sets a standard rate; the
// speed flags and the custom divisor are all a user may change.
int SetSerialInfo(int fd, unsigned long request, const serial_struct *arg)
{
    Guard guard;
    if (config.serialType < 0)
        return realIoctl(fd, request, arg);
    const bool custom = (arg->flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST;
    config.customDivisor = custom ? arg->custom_divisor : 0;
    return 0;
}

// Whether the 8250 driver refuses rate: above its base (with its 1 % of
// slack) or below base / 65535 no divisor gives it, and it keeps the rate it
// had. Only where a 16550 is configured.
bool UartRefuses(int rate)
{
    if (config.serialType <= 0 || config.baudBase <= 0 || rate <= 0)
        return false;
    const long long clock = 16LL * config.baudBase;
    return rate > (clock + clock / 100) / 16 || rate < config.baudBase / 65535;
}

int Counters(int fd, unsigned long request, serial_icounter_struct *arg)
{
    Guard guard;
    if (config.noCounters)
        return realIoctl(fd, request, arg);
    *arg = PortOf(fd).counts;
    return 0;
}

// The plug brings the break back: the receiver counts it and, unless termios
// ignores breaks or turns them into SIGINT, reads a 0x00 (0xFF 0x00 0x00 under
// PARMRK), as n_tty delivers a received break.
void BreakComesBack(int fd)
{
    Guard guard;
    if (config.noBreak)
        return;
    ++PortOf(fd).counts.brk;
    KernelTermios2 t{};
    if (!config.breakByte || realIoctl(fd, kGetTermios2, &t) != 0 ||
        (t.c_iflag & (IGNBRK | BRKINT)))
        return;
    // TIOCSTI passes bytes through the line discipline as if received, which
    // would double a 0xFF under PARMRK: the marker goes in with PARMRK off.
    const bool marked = (t.c_iflag & PARMRK) != 0;
    KernelTermios2 plain = t;
    plain.c_iflag &= ~PARMRK;
    if (marked)
        realIoctl(fd, kSetTermios2, &plain);
    static const char marker[] = {'\377', '\0', '\0'};
    for (int i = marked ? 0 : 2; i < 3; ++i) {
        if (realIoctl(fd, TIOCSTI, &marker[i]) != 0)
            Note("break byte", strerror(errno));
    }
    if (marked)
        realIoctl(fd, kSetTermios2, &t);
}

// Gives t the rate the port really takes: a refused rate leaves the one it
// had, as the 8250 driver does; a rounded one takes its neighbour. The rate
// goes into the pty's own termios, where every reader of it finds it.
// Returns 1 when t changed, 0 when the port takes t as it is, -1 on failure.
// Caller holds the lock.
int AdjustRate(int fd, KernelTermios2 &t)
{
    const int requested = OutputRate(t);
    const bool uartRefuses = UartRefuses(requested);
    for (int i = 0; i < config.rateCount || uartRefuses; ++i) {
        if (!uartRefuses && config.rates[i].requested != requested)
            continue;
        int effective = uartRefuses ? -1 : config.rates[i].effective;
        if (effective < 0) {
            KernelTermios2 current{};
            if (realIoctl(fd, kGetTermios2, &current) != 0)
                return -1;
            effective = OutputRate(current);
        }
        t.c_cflag &= ~(CBAUD | kInputBaudMask); // the input rate follows the output
        t.c_cflag |= CodeOfRate(effective);
        t.c_ispeed = t.c_ospeed = static_cast<speed_t>(effective);
        return 1;
    }
    return 0;
}

// The c_cflag a reader of the port finds: the pty's own, with the bits it
// clears as the program last set them. Caller holds the lock.
tcflag_t HeldCflag(int fd, tcflag_t real)
{
    const Port &port = PortOf(fd);
    return port.recorded ? (real & ~kRecordedBits) | port.cflagBits : real;
}

// Gives t what the port really takes of the character format: a refused
// setting keeps what the port held, as a driver keeps what its UART cannot
// do, and the bits a pty clears are recorded for the readers. Returns 1 when
// t changed, 0 when not, -1 on failure. Caller holds the lock.
int AdjustFormat(int fd, KernelTermios2 &t)
{
    tcflag_t keep = 0;
    for (int i = 0; i < SettingCount; ++i) {
        if (config.refuse[i])
            keep |= kSettingBits[i];
    }
    const tcflag_t asked = t.c_cflag;
    if (keep) {
        KernelTermios2 current{};
        if (realIoctl(fd, kGetTermios2, &current) != 0)
            return -1;
        t.c_cflag = (t.c_cflag & ~keep) | (HeldCflag(fd, current.c_cflag) & keep);
    }
    Port &port = PortOf(fd);
    port.recorded = true;
    port.cflagBits = t.c_cflag & kRecordedBits;
    return t.c_cflag != asked ? 1 : 0;
}

// Every set of a termios on a faked port: the rate and the format as the
// port takes them. Caller holds the lock.
int Adjust(int fd, KernelTermios2 &t)
{
    const int rate = AdjustRate(fd, t);
    if (rate < 0)
        return -1;
    const int format = AdjustFormat(fd, t);
    if (format < 0)
        return -1;
    return rate || format ? 1 : 0;
}

unsigned long Termios2Request(unsigned long request)
{
    return request == TCSETS || request == kSetTermios2         ? kSetTermios2
           : request == TCSETSW || request == kSetTermios2Drain ? kSetTermios2Drain
                                                                : kSetTermios2Flush;
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    pthread_once(&once, Init);
    if (!IsPtySlave(fd))
        return realIoctl(fd, request, arg);

    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return ModemLines(fd, request, static_cast<int *>(arg));
    case TIOCGICOUNT:
        return Counters(fd, request, static_cast<serial_icounter_struct *>(arg));
    case TIOCGSERIAL:
        return SerialInfo(fd, request, static_cast<serial_struct *>(arg));
    case TIOCSSERIAL:
        return SetSerialInfo(fd, request, static_cast<const serial_struct *>(arg));
    case TCSBRK: {
        // A non-zero argument only drains: tcdrain.
        const int result = realIoctl(fd, request, arg);
        if (result == 0 && arg == nullptr)
            BreakComesBack(fd);
        return result;
    }
    case TCSBRKP:
    case TIOCSBRK: {
        const int result = realIoctl(fd, request, arg);
        if (result == 0)
            BreakComesBack(fd);
        return result;
    }
    case TCSETS:
    case TCSETSW:
    case TCSETSF:
    case kSetTermios2:
    case kSetTermios2Drain:
    case kSetTermios2Flush: {
        KernelTermios2 t{};
        const bool old = request == TCSETS || request == TCSETSW || request == TCSETSF;
        memcpy(&t, arg, old ? offsetof(KernelTermios2, c_ispeed) : sizeof t);
        if (old)
            t.c_ispeed = t.c_ospeed = static_cast<speed_t>(RateOfCode(t.c_cflag & CBAUD));
        Guard guard;
        const int adjusted = Adjust(fd, t);
        if (adjusted <= 0)
            return adjusted < 0 ? -1 : realIoctl(fd, request, arg);
        return realIoctl(fd, Termios2Request(request), &t);
    }
    case TCGETS:
    case kGetTermios2: {
        const int result = realIoctl(fd, request, arg);
        if (result != 0)
            return result;
        // c_cflag is at the same place in both structs.
        auto *t = static_cast<KernelTermios2 *>(arg);
        Guard guard;
        t->c_cflag = HeldCflag(fd, t->c_cflag);
        return 0;
    }
    default:
        return realIoctl(fd, request, arg);
    }
}

// glibc's own tcgetattr, tcsetattr and tcsendbreak reach the kernel without
// passing through the ioctl above.
int tcsetattr(int fd, int action, const struct termios *tio) __THROW
{
    pthread_once(&once, Init);
    if (!IsPtySlave(fd))
        return realTcsetattr(fd, action, tio);
    KernelTermios2 t{};
    t.c_iflag = tio->c_iflag;
    t.c_oflag = tio->c_oflag;
    t.c_cflag = tio->c_cflag;
    t.c_lflag = tio->c_lflag;
    t.c_line = tio->c_line;
    memcpy(t.c_cc, tio->c_cc, sizeof t.c_cc);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(RateOfCode(tio->c_cflag & CBAUD));
    // A custom rate (BOTHER) lives in the kernel's termios only: it stays.
    KernelTermios2 current{};
    if ((tio->c_cflag & CBAUD) == kBother && realIoctl(fd, kGetTermios2, &current) == 0) {
        t.c_ispeed = current.c_ispeed;
        t.c_ospeed = current.c_ospeed;
    }
    if (action != TCSANOW && action != TCSADRAIN && action != TCSAFLUSH)
        return realTcsetattr(fd, action, tio);
    Guard guard;
    // Always past glibc's own call: on a pty it reads back the parity the
    // pty cleared and fails, where the port this library makes takes it.
    if (Adjust(fd, t) < 0)
        return -1;
    const unsigned long request = action == TCSANOW     ? kSetTermios2
                                  : action == TCSADRAIN ? kSetTermios2Drain
                                                        : kSetTermios2Flush;
    return realIoctl(fd, request, &t);
}

// In loopback mode the UART's output goes nowhere but back to its input.
ssize_t write(int fd, const void *buf, size_t count)
{
    pthread_once(&once, Init);
    if (!anyLoop || !IsPtySlave(fd))
        return realWrite(fd, buf, count);
    {
        Guard guard;
        if (PortOf(fd).loop && config.loop == Loop::On) {
            LoopData(fd, static_cast<const char *>(buf), count);
            return static_cast<ssize_t>(count);
        }
    }
    return realWrite(fd, buf, count);
}

// A real 8250 keeps the loopback mode after its port is closed: a program
// that leaves it set is told so here.
int close(int fd)
{
    pthread_once(&once, Init);
    if (anyLoop && IsPtySlave(fd)) {
        Guard guard;
        const Port &port = PortOf(fd);
        if (port.loop)
            Note("closed in loopback mode", port.path);
    }
    return realClose(fd);
}

int tcgetattr(int fd, struct termios *tio) __THROW
{
    pthread_once(&once, Init);
    const int result = realTcgetattr(fd, tio);
    if (result != 0 || !IsPtySlave(fd))
        return result;
    Guard guard;
    tio->c_cflag = HeldCflag(fd, tio->c_cflag);
    return 0;
}

int tcsendbreak(int fd, int duration) __THROW
{
    pthread_once(&once, Init);
    if (!IsPtySlave(fd))
        return realTcsendbreak(fd, duration);
    if (realTcsendbreak(fd, duration) != 0)
        return -1;
    BreakComesBack(fd);
    return 0;
}

} // extern "C"
