#ifndef REPORTFILE_H
#define REPORTFILE_H

#include <QByteArray>
#include <QString>

// Where a report goes, and its writing: whole or not at all, or an error that
// says why.
//
// A regular file, or one that does not exist yet, is replaced at once (a new
// file written beside it and renamed over it), so a reader sees the old report
// or the new one, never half of one. Anything else is written in place and
// never replaced: a character device such as /dev/null or a terminal, a FIFO
// or pipe (opened without waiting: one that no process reads is an error), and
// a file this process has open already (/dev/stdout, /dev/fd/N), which gets the
// report at its current offset. "-" is standard output. Nothing else can take
// a report.
class ReportFile
{
public:
    // path: the report's file; "-" means the descriptor standardOutput.
    explicit ReportFile(const QString &path, int standardOutput = 1);

    // Whether the report can go to its path, from the path's kind and access
    // rights alone: nothing is opened, created or truncated, so a FIFO's
    // reader sees nothing yet and an earlier report stays until the new one is
    // written. On failure says why in error.
    bool Check(QString *error) const;
    // Writes bytes whole; on failure says why in error. A stop signal that
    // arrives while the report waits for its reader ends the wait, and the
    // report is lost.
    bool Write(const QByteArray &bytes, QString *error) const;

    // Whether two paths name one file, through links and /dev/fd names; "-"
    // is the standard output given. A file that does not exist yet is
    // compared by the path it would have.
    static bool SameFile(const QString &a, const QString &b, int standardOutput = 1);

private:
    QString path;
    int standardOutput;
};

#endif // REPORTFILE_H
