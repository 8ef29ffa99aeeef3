#include "ReportFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows for one path.
constexpr int MostLinks = 40;
// After the descriptor polls writable, a pipe takes at least a page and a
// terminal a few hundred bytes without making the write wait.
constexpr qint64 Chunk = 256;

enum class Kind { Replaced, InPlace, OpenFile, Unfit };

QString SystemError(int code)
{
    return qt_error_string(code);
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString Absolute(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// Where the link at an absolute path points, as an absolute path; empty for a
// path that is no link.
QString LinkTarget(const QString &link)
{
    char target[4096];
    const ssize_t n = ::readlink(Native(link).constData(), target, sizeof(target) - 1);
    if (n <= 0)
        return QString();
    const QString next = QFile::decodeName(QByteArray(target, static_cast<int>(n)));
    return QDir::cleanPath(QFileInfo(link).absoluteDir().absoluteFilePath(next));
}

// Where a path's own links lead (the last component's, in turn), without
// resolving the directories: a path that does not exist yet ends at the name
// the file will have.
QString Followed(const QString &path)
{
    QString current = Absolute(path);
    for (int hop = 0; hop < MostLinks; ++hop) {
        const QString next = LinkTarget(current);
        if (next.isEmpty())
            break;
        current = next;
    }
    return current;
}

// The descriptor of this process that a path names through /proc/self/fd or
// /dev/fd, where /dev/stdout and /dev/stderr lead; -1 for any other path.
int OpenDescriptor(const QString &path)
{
    static const QRegularExpression descriptor(
        QStringLiteral("^/(?:proc/(self|thread-self|[0-9]+)/fd|dev/fd)/([0-9]+)$"));
    QString current = Absolute(path);
    for (int hop = 0; hop < MostLinks; ++hop) {
        const QRegularExpressionMatch match = descriptor.match(current);
        if (match.hasMatch()) {
            const QString process = match.captured(1);
            if (!process.isEmpty() && process.at(0).isDigit() && process.toLongLong() != ::getpid())
                return -1;
            return match.captured(2).toInt();
        }
        current = LinkTarget(current);
        if (current.isEmpty())
            return -1;
    }
    return -1;
}

struct Target
{
    Kind kind = Kind::Unfit;
    int descriptor = -1; // for Kind::OpenFile
    bool fifo = false;
    QString error; // for Kind::Unfit
};

Target Classify(const QString &path, int standardOutput)
{
    Target target;
    target.descriptor = path == QLatin1String("-") ? standardOutput : OpenDescriptor(path);
    if (target.descriptor >= 0) {
        target.kind = Kind::OpenFile;
        return target;
    }
    struct stat status = {};
    if (::stat(Native(path).constData(), &status) != 0) {
        // A new file, unless the directory says otherwise.
        if (errno == ENOENT) {
            target.kind = Kind::Replaced;
            return target;
        }
        target.error = SystemError(errno);
        return target;
    }
    if (S_ISREG(status.st_mode)) {
        target.kind = Kind::Replaced;
    } else if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
        target.kind = Kind::InPlace;
        target.fifo = S_ISFIFO(status.st_mode);
    } else if (S_ISDIR(status.st_mode)) {
        target.error = QStringLiteral("it is a directory");
    } else {
        target.error =
            QStringLiteral("it is neither a regular file, a character device nor a FIFO");
    }
    return target;
}

QString NotWritable(const QString &path, int descriptor)
{
    if (path == QLatin1String("-"))
        return QStringLiteral("it is not open for writing");
    return QStringLiteral("file descriptor %1 is not open for writing").arg(descriptor);
}

// Waits for the descriptor to take bytes and writes them all. A signal that
// interrupts the wait ends it: only the run's stop signals are caught.
bool WriteAll(int descriptor, const QByteArray &bytes, QString *error)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        pollfd ready = {descriptor, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0) {
            *error = errno == EINTR
                         ? QStringLiteral("a stop signal came while it waited to be read")
                         : SystemError(errno);
            return false;
        }
        // On POLLERR or POLLHUP the write says why.
        const ssize_t n = ::write(descriptor, bytes.constData() + done,
                                  static_cast<size_t>(qMin(Chunk, bytes.size() - done)));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            *error = SystemError(errno);
            return false;
        }
        done += n;
    }
    return true;
}

bool WriteInPlace(const QString &path, bool fifo, const QByteArray &bytes, QString *error)
{
    // Never O_TRUNC, never waiting for a reader or a modem's carrier, never a
    // controlling terminal.
    const int descriptor =
        ::open(Native(path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = fifo && errno == ENXIO ? QStringLiteral("no process has the FIFO open for reading")
                                        : SystemError(errno);
        return false;
    }
    bool written = WriteAll(descriptor, bytes, error);
    if (::close(descriptor) != 0 && written && errno != EINTR) {
        *error = SystemError(errno);
        written = false;
    }
    return written;
}

bool Replace(const QString &path, const QByteArray &bytes, QString *error)
{
    // Unbuffered, so that every failed write is seen: QSaveFile misses a
    // failure of the flush that its close does, and renames a short file.
    // The file at the end of the links is replaced; the links stay.
    QSaveFile file(Followed(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // QSaveFile ignores the sync's result, and a file system may only find
    // out there that the bytes do not fit.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        *error = SystemError(errno);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

struct Identity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool characterDevice = false;
    dev_t deviceNumber = 0;
    QString path; // where it does not exist
};

Identity IdentityOf(const QString &path, int standardOutput)
{
    Identity identity;
    struct stat status = {};
    const int descriptor = path == QLatin1String("-") ? standardOutput : OpenDescriptor(path);
    if (descriptor >= 0) {
        identity.exists = ::fstat(descriptor, &status) == 0;
        identity.path = QStringLiteral("fd:%1").arg(descriptor);
    } else {
        identity.exists = ::stat(Native(path).constData(), &status) == 0;
        if (!identity.exists) {
            const QFileInfo followed(Followed(path));
            const QString directory = QFileInfo(followed.absolutePath()).canonicalFilePath();
            identity.path = directory.isEmpty()
                                ? followed.absoluteFilePath()
                                : directory + QLatin1Char('/') + followed.fileName();
        }
    }
    if (identity.exists) {
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.characterDevice = S_ISCHR(status.st_mode);
        identity.deviceNumber = status.st_rdev;
    }
    return identity;
}

} // namespace

ReportFile::ReportFile(const QString &path, int standardOutput)
    : path(path), standardOutput(standardOutput)
{
}

bool ReportFile::Check(QString *error) const
{
    const Target target = Classify(path, standardOutput);
    switch (target.kind) {
    case Kind::Unfit:
        *error = target.error;
        return false;
    case Kind::OpenFile: {
        const int flags = ::fcntl(target.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            *error = NotWritable(path, target.descriptor);
            return false;
        }
        return true;
    }
    case Kind::InPlace:
        if (::access(Native(path).constData(), W_OK) != 0) {
            *error = SystemError(errno);
            return false;
        }
        return true;
    case Kind::Replaced:
        break;
    }
    // The new file goes beside the one its links lead to, and is renamed over
    // it: the directory takes both.
    const QString final = Followed(path);
    if (::access(Native(final).constData(), F_OK) == 0 &&
        ::access(Native(final).constData(), W_OK) != 0) {
        *error = SystemError(errno);
        return false;
    }
    const QString directory = QFileInfo(final).absolutePath();
    struct stat status = {};
    if (::stat(Native(directory).constData(), &status) != 0) {
        *error = QStringLiteral("%1: %2").arg(directory, SystemError(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = QStringLiteral("%1 is not a directory").arg(directory);
        return false;
    }
    if (::access(Native(directory).constData(), W_OK | X_OK) != 0) {
        *error = QStringLiteral("%1: %2").arg(directory, SystemError(errno));
        return false;
    }
    return true;
}

bool ReportFile::Write(const QByteArray &bytes, QString *error) const
{
    QString reason;
    const Target target = Classify(path, standardOutput);
    bool written = false;
    switch (target.kind) {
    case Kind::Unfit:
        reason = target.error;
        break;
    case Kind::OpenFile:
        written = WriteAll(target.descriptor, bytes, &reason);
        break;
    case Kind::InPlace:
        written = WriteInPlace(path, target.fifo, bytes, &reason);
        break;
    case Kind::Replaced:
        written = Replace(path, bytes, &reason);
        break;
    }
    if (!written && error)
        *error = reason;
    return written;
}

bool ReportFile::SameFile(const QString &a, const QString &b, int standardOutput)
{
    const Identity one = IdentityOf(a, standardOutput);
    const Identity other = IdentityOf(b, standardOutput);
    if (one.exists != other.exists)
        return false;
    if (!one.exists)
        return one.path == other.path;
    // Two nodes of one device are one device.
    if (one.characterDevice && other.characterDevice)
        return one.deviceNumber == other.deviceNumber;
    return one.device == other.device && one.inode == other.inode;
}
