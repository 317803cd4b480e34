#pragma once
// A server on 127.0.0.1 (an ephemeral port) that takes connections and never
// answers: the kernel completes each handshake into the backlog; accepted()
// takes what waits there and holds it open, to count who came. For the
// tests of a picture server that hangs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

class SilentServer {
public:
    SilentServer() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        for (int connection : m_connections) ::close(connection);
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return m_port != 0; }
    // "127.0.0.1:port", as a line names its picture server.
    std::string server() const { return "127.0.0.1:" + std::to_string(m_port); }
    // How many connections came so far.
    std::size_t accepted() {
        for (int connection; m_fd >= 0 && (connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_connections.push_back(connection);
        return m_connections.size();
    }

private:
    int m_fd;
    int m_port = 0;
    std::vector<int> m_connections;
};
