// Helpers of the HTTP tests: a raw TCP server on 127.0.0.1 that records the request and
// answers with exactly the bytes given (cut headers, no reply at all, a stream), a port
// that refuses, and driving a request until it finishes.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/web.h"

// A listening socket on a free port of 127.0.0.1, or of ::1 with ipv6.
inline int listen_socket(int backlog, int* port, bool ipv6 = false) {
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_storage storage = {};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*a);
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (s < 0 || bind(s, address, length) != 0 || listen(s, backlog) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    getsockname(s, address, &length);
    *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return s;
}

// A port nobody listens on (bound, then given up).
inline int refused_port() {
    int port = 0;
    int s = listen_socket(1, &port);
    close(s);
    return port;
}

// Accepts connections one after another; for each, reads the request up to its empty
// line and calls respond(socket), then closes.
class RawServer {
public:
    using Respond = std::function<void(int socket)>;

    explicit RawServer(Respond respond, bool ipv6 = false) : respond_(std::move(respond)) {
        listener_ = listen_socket(8, &port, ipv6);
        thread_ = std::thread([this] { run(); });
    }
    // Answers with fixed bytes.
    explicit RawServer(const std::string& reply, bool ipv6 = false)
        : RawServer([reply](int s) { send_all(s, reply.data(), reply.size()); }, ipv6) {}
    ~RawServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string request() {
        std::lock_guard<std::mutex> guard(mutex_);
        return request_;
    }
    int connections() {
        std::lock_guard<std::mutex> guard(mutex_);
        return connections_;
    }
    bool stopping() const { return stop_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    static void send_all(int s, const char* data, size_t n) {
        while (n > 0) {
            ssize_t sent = send(s, data, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            n -= (size_t)sent;
        }
    }

    int port = 0;

private:
    void run() {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int c = accept(listener_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string text;
            char buffer[4096];
            while (text.find("\r\n\r\n") == std::string::npos && !stop_) {
                pollfd q = {c, POLLIN, 0};
                if (poll(&q, 1, 20) <= 0)
                    continue;
                ssize_t n = recv(c, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                text.append(buffer, (size_t)n);
            }
            {
                std::lock_guard<std::mutex> guard(mutex_);
                request_ = text;
                connections_++;
            }
            respond_(c);
            close(c);
        }
    }

    Respond respond_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string request_;
    int connections_ = 0;
    std::thread thread_;
};

// Answers with a status line and then a byte every interval until the server stops: a
// list server that keeps a request alive without ever finishing it.
inline RawServer::Respond trickle(int interval_ms) {
    return [interval_ms](int s) {
        RawServer::send_all(s, "HTTP/1.0 200 OK\r\n\r\n[", 20);
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
            if (send(s, " ", 1, MSG_NOSIGNAL) != 1)
                return;
        }
    };
}

// Drives the request as the frame loop does until it is no longer pending.
inline int web_wait(WebRequest* request, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int state;
    while ((state = web_process(request)) == WEB_PENDING && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return state;
}
