/*
 * Turns the system's serial ports into plain Port records and formats them for listing. Available
 * asks a replaceable Source on each call and uses SystemPorts when none is set; ListFields,
 * OrBlank and IdText format a record. DevicePath maps a port name to one device path.
 */
#include "PortList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {
PortList::Source &CurrentSource()
{
    // Function-local, so it exists on first use; an empty function means the system's ports.
    static PortList::Source source;
    return source;
}
} // namespace

QVector<PortList::Port> PortList::Available()
{
    const Source &source = CurrentSource();
    return source ? source() : SystemPorts();
}

QVector<PortList::Port> PortList::SystemPorts()
{
    QVector<Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    ports.reserve(infos.size());
    for (const QSerialPortInfo &info : infos) {
        Port details;
        details.portName = info.portName();
        details.description = info.description();
        details.manufacturer = info.manufacturer();
        details.systemLocation = info.systemLocation();
        details.serialNumber = info.serialNumber();
        details.vendorIdentifier = info.vendorIdentifier();
        details.productIdentifier = info.productIdentifier();
        ports.append(details);
    }
    return ports;
}

void PortList::SetSource(const Source &source)
{
    CurrentSource() = source;
}

QString PortList::OrBlank(const QString &text)
{
    static const QString blankString = QStringLiteral("N/A");
    return text.isEmpty() ? blankString : text;
}

QString PortList::IdText(quint16 id)
{
    // Lower-case hexadecimal without padding: 0x0403 gives "403", and 0 gives "N/A".
    return id ? QString::number(id, 16) : OrBlank(QString());
}

QStringList PortList::ListFields(const Port &port)
{
    return {port.portName,
            OrBlank(port.description),
            OrBlank(port.manufacturer),
            OrBlank(port.serialNumber),
            OrBlank(port.systemLocation),
            IdText(port.vendorIdentifier),
            IdText(port.productIdentifier)};
}

QString PortList::DevicePath(const QString &name)
{
    // Qt's own rule: a name that is not a path lives in /dev.
    const bool isPath = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./")) ||
                        name.startsWith(QLatin1String("../"));
    const QString path = isPath ? name : QStringLiteral("/dev/") + name;
    // Resolves links, but is empty for a name that is no file.
    const QString device = QFileInfo(path).canonicalFilePath();
    // The fallback: "ttyS9" with no such device gives "/dev/ttyS9", and a relative path is made
    // absolute against the current directory with "." and ".." removed.
    return device.isEmpty() ? QDir::cleanPath(QDir::current().absoluteFilePath(path)) : device;
}
