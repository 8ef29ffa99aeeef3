#ifndef PORTLIST_H
#define PORTLIST_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The serial ports the system reports, with their details as the operator
// reads them: "N/A" where the system gives none, identifiers in lower-case
// hexadecimal. The port dialog and the terminal's --list both show this list.
class PortList
{
public:
    struct Port
    {
        QString portName;
        QString description;
        QString manufacturer;
        QString systemLocation;
        QString serialNumber;
        quint16 vendorIdentifier = 0;
        quint16 productIdentifier = 0;
    };

    using Source = std::function<QVector<Port>()>;

    // The system's ports, or those of the source set in their place.
    static QVector<Port> Available();
    static QVector<Port> SystemPorts();
    // Where Available takes its ports from: a test names its own pseudo-terminals.
    static void SetSource(const Source &source);

    static QString OrBlank(const QString &text);
    static QString IdText(quint16 id);
    // One line of --list: name, description, manufacturer, serial number,
    // location, vendor and product identifiers, blanks as "N/A".
    static QStringList ListFields(const Port &port);
    // The device a port name stands for, links resolved: ttyUSB0, /dev/ttyUSB0
    // and its /dev/serial/by-id/... link give one path. A name that is no
    // file gives its plain path.
    static QString DevicePath(const QString &name);
};

#endif // PORTLIST_H
