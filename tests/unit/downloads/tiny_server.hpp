// A tiny HTTP server on 127.0.0.1 for the transfer bridge's tests.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace test {

#if defined(_WIN32)
using Socket = SOCKET;
inline void closeSocket(Socket s)
{
    closesocket(s);
}
#else
using Socket = int;
inline void closeSocket(Socket s)
{
    close(s);
}
#endif

// An HTTP server on 127.0.0.1 that answers every request on a connection of its own: "/hop" is redirected to
// "/a", "/a" has a body, anything else is missing.
class TinyServer {
public:
    // Binds the loopback address with port 0, left so by the zeroed address, so the system picks a
    // free port that getsockname then reads back. If bind, listen or getsockname fails, port_
    // stays 0 and no serving thread starts.
    TinyServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Sets stop_ before the wake-up connection, so the accept it completes ends the loop instead
    // of being served.
    ~TinyServer()
    {
        stop_ = true;
        // Wakes the accept with one last connection.
        if (port_ != 0) {
            Socket waker = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port_));
            (void)connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
            closeSocket(waker);
            // The thread exists only when port_ is nonzero, so it is joined only on this path.
            thread_.join();
        }
        closeSocket(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Serves one request per accepted connection: it reads until the blank line that ends the
    // headers, sends one answer and closes. The Connection: close header tells the client not to
    // reuse the socket.
    void serve()
    {
        while (!stop_) {
            Socket client = accept(listener_, nullptr, nullptr);
            if (stop_) {
                closeSocket(client);
                break;
            }
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = recv(client, chunk, sizeof chunk, 0);
                if (got <= 0)
                    break;
                request.append(chunk, static_cast<size_t>(got));
            }
            // The path lies between the four bytes of "GET " and the next space: "GET /hop
            // HTTP/1.1" gives "/hop".
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::string answer = path == "/hop" ? "HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 3\r\n"
                                                  "Connection: close\r\n\r\nhop"
                : path == "/a" ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
                                 "Connection: close\r\n\r\nhello"
                               : "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone";
            (void)send(client, answer.data(), static_cast<int>(answer.size()), 0);
            closeSocket(client);
        }
    }

    Socket listener_;
    // Stays 0 until the listener is bound and its port read; url() uses it as it is.
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test
