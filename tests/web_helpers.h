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

inline int listen_socket(int backlog, int* port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    socklen_t length = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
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

    explicit RawServer(Respond respond) : respond_(std::move(respond)) {
        listener_ = listen_socket(8, &port);
        thread_ = std::thread([this] { run(); });
    }
    // Answers with fixed bytes.
    explicit RawServer(const std::string& reply)
        : RawServer([reply](int s) { send_all(s, reply.data(), reply.size()); }) {}
    ~RawServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string request() {
        std::lock_guard<std::mutex> guard(mutex_);
        return request_;
    }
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
    std::thread thread_;
};

// Drives the request as the frame loop does until it is no longer pending.
inline int web_wait(WebRequest* request, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int state;
    while ((state = web_process(request)) == WEB_PENDING && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return state;
}
