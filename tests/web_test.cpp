// HTTP requests against real servers on 127.0.0.1: cpp-httplib for ordinary answers, a raw
// TCP server for broken ones, refused and silent ports for the time-outs.
#include "net/web.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "web_helpers.h"

namespace {

// cpp-httplib on a free port of 127.0.0.1, serving on a thread of its own.
class HttpServer {
public:
    // Binding comes before the thread starts, so port is known by the time the constructor
    // returns. The wait for is_running() keeps the destructor from calling stop() on a server that
    // has not begun to listen. Handlers are added after construction, so a test must register its
    // own before it calls web_get.
    HttpServer() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HttpServer() {
        // stop() makes listen_after_bind() return, which lets join() finish. The join has to come
        // before the members are destroyed, because the thread uses server.
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

TEST(Web, CompletedResponseHasStatusTypeAndTerminatedBody) {
    HttpServer http;
    http.server.Get("/serverlist.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[{\"name\":\"a\"}]", "application/json");
    });
    WebRequest* r = web_get(http.url("/serverlist.json").c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(web_wait(r), WEB_COMPLETED) << r->error;
    EXPECT_EQ(r->status, 200);
    EXPECT_STREQ(r->reason, "OK");
    EXPECT_STREQ(r->content_type, "application/json");
    // The body [{"name":"a"}] is 14 characters long. The zero checked below sits at index 14, just
    // past the counted size, so callers may read the data as a C string.
    ASSERT_EQ(r->response_size, 14u);
    EXPECT_EQ(std::string(r->response_data), "[{\"name\":\"a\"}]");
    EXPECT_EQ(r->response_data[r->response_size], 0);
    web_release(r);
}

TEST(Web, NotFoundFails) {
    // No handler is registered, so the library itself answers 404 for the path.
    HttpServer http;
    WebRequest* r = web_get(http.url("/kst/news/").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(std::string(r->error).find("404"), std::string::npos) << r->error;
    web_release(r);
}

TEST(Web, RawAnswersByTheStatusRule) {
    struct Case {
        const char* what;
        std::string reply;
        int state;
        int status;
        const char* reason;
        std::string body;
    };
    // Status and reason stay readable after a failure: the first case still expects 200 and OK
    // although its headers never end, while a reply without a status line leaves 0 and an empty
    // reason. A 301 fails with its own status instead of being followed to Location, and 299 still
    // counts as success.
    const Case cases[] = {
        {"closes before the headers end", "HTTP/1.0 200 OK\r\nContent-Type: text/pl", WEB_FAILED, 200, "OK", ""},
        {"closes without a byte", "", WEB_FAILED, 0, "", ""},
        {"no status line", "hello\r\n\r\nbody", WEB_FAILED, 0, "", ""},
        {"redirect", "HTTP/1.0 301 Moved Permanently\r\nLocation: http://127.0.0.1:1/\r\n\r\n", WEB_FAILED, 301,
         "Moved Permanently", ""},
        {"299 still completes", "HTTP/1.0 299 Odd\r\n\r\nx", WEB_COMPLETED, 299, "Odd", "x"},
        {"byte-order mark kept for the reader", "HTTP/1.0 200 OK\r\n\r\n\xEF\xBB\xBF[]", WEB_COMPLETED, 200, "OK",
         "\xEF\xBB\xBF[]"},
        {"empty body", "HTTP/1.0 200 OK\r\n\r\n", WEB_COMPLETED, 200, "OK", ""},
    };
    for (const Case& c : cases) {
        RawServer raw(c.reply);
        WebRequest* r = web_get(raw.url().c_str());
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(web_wait(r), c.state) << c.what << ": " << r->error;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_STREQ(r->reason, c.reason) << c.what;
        // The body is compared only on success; a failed request may have a null response_data, as
        // the body cap test expects.
        if (c.state == WEB_COMPLETED) {
            EXPECT_EQ(std::string(r->response_data, r->response_size), c.body) << c.what;
            EXPECT_EQ(r->response_data[r->response_size], 0) << c.what;
        }
        web_release(r);
    }
}

TEST(Web, RequestIsExactlyGetWithTheHostHeader) {
    for (const char* path : {"", "/", "/kst/version/"}) {
        RawServer raw("HTTP/1.0 200 OK\r\n\r\nv0.1.5");
        std::string url = "http://127.0.0.1:" + std::to_string(raw.port) + path;
        WebRequest* r = web_get(url.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(web_wait(r), WEB_COMPLETED) << r->error;
        // An empty path must go out as "/", since a request line needs a target.
        std::string line = *path ? path : "/";
        // The whole request is compared, so one extra header, such as a User-Agent, would fail the
        // test. Reading it here is sound because RawServer stores the request before it sends the
        // reply that completes r.
        EXPECT_EQ(raw.request(), "GET " + line + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(raw.port) + "\r\n\r\n");
        web_release(r);
    }
}

TEST(Web, MalformedUrlsAreRefused) {
    // The two hosts straddle the length limit: 255 characters are accepted, 256 refused.
    const std::string long_host(256, 'a');
    const std::string longest_host(255, 'a');
    const struct {
        std::string url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:80/", true},
        {"https://127.0.0.1/x", true},
        {"http://" + longest_host + "/", true},
        {"http://" + long_host + "/", false},
        {"http://127.0.0.1:1234567890123456/", false},
        {"http://127.0.0.1:/", false},
        {"http:///serverlist.json", false},
        {"ftp://127.0.0.1/", false},
        {"127.0.0.1/serverlist.json", false},
        {"http://127.0.0.1\r\nX: y/", false},
        {"http://127.0.0.1/a b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Released unprocessed: nothing is looked up or connected.
        WebRequest* r = web_get(c.url.c_str());
        EXPECT_EQ(r != nullptr, c.accepted) << c.url;
        // For the refused URLs r is null, so this loop also relies on web_release accepting null.
        web_release(r);
    }
    EXPECT_EQ(web_get(nullptr), nullptr);
}

TEST(Web, RefusedPortFails) {
    WebRequest* r = web_get(("http://127.0.0.1:" + std::to_string(refused_port()) + "/").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    // Only some non-empty message is required here; the exact short cause of a refusal is checked
    // in FailuresSayInAFewWordsWhatWentWrong.
    EXPECT_NE(r->error[0], 0);
    web_release(r);
}

TEST(Web, ConnectionThatNeverCompletesTimesOut) {
    // A listener that never accepts, its queue filled: further connection attempts get no
    // answer at all.
    int port = 0;
    int listener = listen_socket(0, &port);
    ASSERT_GE(listener, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        // The sockets are non-blocking because a connect that finds the queue full would otherwise
        // hang this loop. They stay open until the end to keep the queue occupied.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(s);
    }
    // Gives the loopback handshakes time to fill the queue before the request under test tries to
    // connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // web_limits is global and shared by the tests, so each test that changes it assigns a fresh
    // WebLimits{} at its end.
    web_limits.connect_timeout_ms = 700;
    WebRequest* r = web_get(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    ASSERT_NE(r, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the request really waited instead of being refused at once; 0.6 s
    // leaves 100 ms of slack below the 700 ms limit.
    EXPECT_GE(seconds, 0.6);
    // Leaving out the first letter matches both "Timeout" and "timeout".
    EXPECT_NE(std::string(r->error).find("imeout"), std::string::npos) << r->error;
    web_release(r);
    web_limits = WebLimits{};
    for (int s : fillers)
        close(s);
    close(listener);
}

TEST(Web, SilentServerTimesOut) {
    std::atomic<bool> done{false};
    // The handler holds the connection open without sending a byte. If it returned, RawServer
    // would close the socket and the request would fail for that reason instead of stalling. done
    // is declared before raw, so it outlives the server thread that reads it.
    RawServer raw([&](int) {
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    web_limits.stall_timeout_ms = 1000;
    WebRequest* r = web_get(raw.url().c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    EXPECT_NE(std::string(r->error).find("imeout"), std::string::npos) << r->error;
    // Must be set before raw is destroyed: its destructor joins the thread, which stays in the
    // handler until done is true.
    done = true;
    web_release(r);
    web_limits = WebLimits{};
}

TEST(Web, BodyLongerThanTheCapFails) {
    // 50 MB without a length announced: the cap ends the transfer as the bytes come.
    RawServer streamed([](int s) {
        const char* head = "HTTP/1.0 200 OK\r\n\r\n";
        RawServer::send_all(s, head, strlen(head));
        std::string block(1 << 20, 'x');
        // Once the client has dropped the connection, send_all returns at its first failed send,
        // so the remaining blocks cost almost nothing.
        for (int i = 0; i < 50; i++)
            RawServer::send_all(s, block.data(), block.size());
    });
    WebRequest* r = web_get(streamed.url().c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    EXPECT_NE(std::string(r->error).find("longer than"), std::string::npos) << r->error;
    // A body cut off by the cap is not handed out in part.
    EXPECT_EQ(r->response_data, nullptr);
    web_release(r);

    // An announced length over the cap fails before the body is read.
    HttpServer http;
    http.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(3 << 20, 'y'), "text/plain");
    });
    // The cap is lowered to 1 MiB (1048576 bytes) against a body of 3 MiB (3145728). The streamed
    // request above ran under the default cap.
    web_limits.max_body = 1 << 20;
    r = web_get(http.url("/big").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(web_wait(r), WEB_FAILED);
    web_release(r);
    web_limits = WebLimits{};
}

TEST(Web, TricklingServerIsCutAtTheDeadline) {
    // A byte every 100 ms never stalls, so only the deadline of the whole request ends it.
    RawServer slow(trickle(100));
    web_limits.deadline_ms = 1500;
    WebRequest* r = web_get(slow.url().c_str());
    ASSERT_NE(r, nullptr);
    auto start = std::chrono::steady_clock::now();
    // The wait of 60 s lies far beyond the 1.5 s deadline, so web_wait giving up cannot be
    // mistaken for the deadline. Without a deadline the trickle would last 2000 steps of 100 ms,
    // about 200 s.
    EXPECT_EQ(web_wait(r, 60), WEB_FAILED);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 30) << "the trickle kept the request alive";
    EXPECT_EQ(r->failure, WEB_FAILURE_TRANSFER);
    EXPECT_STREQ(r->cause, "timed out");
    web_release(r);
    web_limits = WebLimits{};
}

TEST(Web, AdvancingOneRequestAdvancesEveryOther) {
    // One multi handle carries all transfers: the frame's calls for one request move the
    // others too, and their results wait for them.
    RawServer slow(trickle(20));
    RawServer quick("HTTP/1.0 200 OK\r\n\r\nv0.1.5");
    // The slow reply takes at least 2000 × 20 ms = 40 s, so with this deadline a can neither
    // complete nor time out while the quick request runs.
    web_limits.deadline_ms = 20000;
    WebRequest* a = web_get(slow.url().c_str());
    WebRequest* b = web_get(quick.url().c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only a is processed; b is watched through its state field. Calling web_process(b) here would
    // hide whether a's calls move b. The check of a ends the loop should the slow request stop
    // early.
    while (web_process(a) == WEB_PENDING && b->state == WEB_PENDING)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(b->state, WEB_COMPLETED) << b->error;
    // Processing a finished request again just reports its result.
    EXPECT_EQ(web_process(b), WEB_COMPLETED);
    EXPECT_EQ(std::string(b->response_data), "v0.1.5");
    EXPECT_EQ(web_process(a), WEB_PENDING) << a->error;
    web_release(a);
    web_release(b);

    // A request released while another runs leaves the other be.
    RawServer quick2("HTTP/1.0 200 OK\r\n\r\nlist");
    // The slow server handles one connection at a time, so this one may still be queued behind the
    // first. Either way a is unfinished when it is released below.
    a = web_get(slow.url().c_str());
    b = web_get(quick2.url().c_str());
    web_process(a);
    web_release(a);
    EXPECT_EQ(web_wait(b), WEB_COMPLETED) << b->error;
    size_t size = 0;
    // Taking the response passes ownership to the caller: response_data becomes null, and the
    // buffer outlives web_release(b) until it is freed here.
    char* body = web_take_response(b, &size);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body, size), "list");
    EXPECT_EQ(b->response_data, nullptr);
    web_release(b);
    free(body);
    web_limits = WebLimits{};
}

// A query without a path gets a "/" in front, a fragment is never sent, and an IPv6 host keeps its
// brackets in the Host header.
TEST(Web, QueryWithoutPathAndIpv6HostMakeCorrectRequests) {
    const struct {
        const char* host;   // as written in the URL
        const char* after;  // what follows host:port in the URL
        const char* target; // of the request line
        bool ipv6;
    } cases[] = {
        {"127.0.0.1", "?x=1", "/?x=1", false},
        {"127.0.0.1", "/kst/news/?lang=en", "/kst/news/?lang=en", false},
        {"127.0.0.1", "#top", "/", false},
        {"[::1]", "/serverlist.json", "/serverlist.json", true},
        {"[::1]", "", "/", true},
        {"[::1]", "?a=b", "/?a=b", true},
    };
    for (const auto& c : cases) {
        RawServer raw("HTTP/1.0 200 OK\r\n\r\n[]", c.ipv6);
        // port stays 0 when the listening socket cannot be set up, for instance on a machine
        // without an IPv6 loopback.
        ASSERT_GT(raw.port, 0) << c.host;
        std::string hostport = std::string(c.host) + ":" + std::to_string(raw.port);
        std::string url = "http://" + hostport + c.after;
        WebRequest* r = web_get(url.c_str());
        ASSERT_NE(r, nullptr) << url;
        EXPECT_EQ(web_wait(r), WEB_COMPLETED) << url << ": " << r->error;
        EXPECT_EQ(raw.request(), "GET " + std::string(c.target) + " HTTP/1.0\r\nHost: " + hostport + "\r\n\r\n")
            << url;
        web_release(r);
    }
    // An unclosed bracket, text other than a port after the bracket, and an empty address are
    // refused before any request exists.
    for (const char* bad : {"http://[::1/", "http://[::1]x/", "http://[]/"})
        EXPECT_EQ(web_get(bad), nullptr) << bad;
}

TEST(Web, FailuresSayInAFewWordsWhatWentWrong) {
    RawServer not_found("HTTP/1.0 404 Not Found\r\n\r\n");
    RawServer cut("HTTP/1.0 200 OK\r\nContent-Ty");
    // An empty reply does not stall: the server reads the request and closes at once, so the
    // expected cause is a closed connection and not a time-out.
    RawServer silent("");
    const struct {
        std::string url;
        int failure;
        const char* cause;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(refused_port()) + "/", WEB_FAILURE_TRANSFER, "connection refused"},
        {not_found.url(), WEB_FAILURE_STATUS, "HTTP 404"},
        {cut.url(), WEB_FAILURE_TRANSFER, "connection closed"},
        {silent.url(), WEB_FAILURE_TRANSFER, "connection closed"},
    };
    for (const auto& c : cases) {
        WebRequest* r = web_get(c.url.c_str());
        ASSERT_NE(r, nullptr) << c.url;
        EXPECT_EQ(web_wait(r), WEB_FAILED) << c.url;
        EXPECT_EQ(r->failure, c.failure) << c.url << ": " << r->error;
        // cause is compared exactly, while the longer error text only serves to explain a
        // mismatch.
        EXPECT_STREQ(r->cause, c.cause) << c.url << ": " << r->error;
        web_release(r);
    }
}

} // namespace
