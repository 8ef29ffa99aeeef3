#ifndef JUNITSCHEMA_H
#define JUNITSCHEMA_H

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// The JUnit format as CI servers read it (tests/junit.xsd), checked by
// xmllint where it is installed.
inline QString Xmllint()
{
    return QStandardPaths::findExecutable(QStringLiteral("xmllint"));
}

// xmllint's verdict on the document against the schema, with its messages
// when it refuses it.
inline bool SchemaValid(const QByteArray &xml, QString *messages)
{
    QProcess lint;
    lint.start(Xmllint(), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                           QStringLiteral(JUNIT_XSD), QStringLiteral("-")});
    if (!lint.waitForStarted(10000)) {
        *messages = lint.errorString();
        return false;
    }
    lint.write(xml);
    lint.closeWriteChannel();
    const bool ended = lint.waitForFinished(30000);
    *messages = QString::fromLocal8Bit(lint.readAllStandardError());
    return ended && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

#endif // JUNITSCHEMA_H
