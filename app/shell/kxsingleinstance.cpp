// The single-instance socket on QLocalServer.
#include "app/shell/kxsingleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

KXSingleInstance::KXSingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

KXSingleInstance::~KXSingleInstance() { release(); }

// The user id keeps users apart where the folder is the shared temporary one. For the name "kx",
// user 1000 and the folder /run/user/1000 the path is /run/user/1000/kx-1000.socket.
QString KXSingleInstance::socketPath(const QString& name) {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/") + name + QStringLiteral("-") + QString::number(::getuid()) +
           QStringLiteral(".socket");
}

bool KXSingleInstance::claim() {
    const QString path = socketPath(m_name);
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.write("reopen\n");
            probe.waitForBytesWritten(500);
            probe.disconnectFromServer();
            // m_error stays empty here, which is how the caller tells a running instance from a
            // failed listen().
            return false;
        }
    }
    // Nobody answers: whatever is left at the path is stale.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = m_server->errorString();
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        // Drains the queue, as several connections may be waiting. The connection itself is the
        // request: the bytes sent are not read.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            // Connected before disconnectFromServer(), which can emit disconnected at once;
            // otherwise the socket could miss its deletion.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            if (m_reopen) m_reopen();
        }
    });
    return true;
}

void KXSingleInstance::release() {
    if (!m_server) return;
    m_server->close();
    m_server.reset();
}
