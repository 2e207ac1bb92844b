/*
 * Finds loopback ports by listening on them briefly. Each server closes on return, so a port is
 * known to be free only at that moment.
 */
#include "ports.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

namespace lumbra::test {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 freePortBelowEphemeral()
{
    // The pid spreads parallel test processes over start points from 20000 to 29999. Example: pid
    // 123456 starts at 23456.
    const int first = 20000 + int(QCoreApplication::applicationPid() % 10000);
    for (int port = first; port < 32768; ++port) {
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, quint16(port)))
            return quint16(port);
    }
    return freePort();
}

} // namespace lumbra::test
