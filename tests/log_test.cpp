#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogTest : public ::testing::Test {
protected:
    std::string file_path, console_path;
    FILE* console = nullptr;

    void SetUp() override {
        char dir[] = "/tmp/kestrava_log_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        file_path = std::string(dir) + "/test.log";
        console_path = std::string(dir) + "/console.txt";
        console = fopen(console_path.c_str(), "w");
        log_set_console(console);
        log_set_threshold(LOG_INFO);
    }

    void TearDown() override {
        log_close_file();
        log_set_console(nullptr);
        fclose(console);
        unlink(file_path.c_str());
        unlink(console_path.c_str());
        rmdir(file_path.substr(0, file_path.rfind('/')).c_str());
    }

    std::string console_text() {
        fflush(console);
        return read_file(console_path);
    }
};

} // namespace

TEST_F(LogTest, FileLineFormat) {
    ASSERT_TRUE(log_open_file(file_path.c_str()));
    log_warn("value %d of %s", 42, "text");
    log_info("plain");
    log_close_file();
    std::string text = read_file(file_path);
    std::regex warn(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} WARN  log_test\.cpp:\d+: value 42 of text\n)");
    EXPECT_TRUE(std::regex_search(text, warn)) << text;
    std::regex info(R"(\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO  log_test\.cpp:\d+: plain\n$)");
    EXPECT_TRUE(std::regex_search(text, info)) << text;
}

TEST_F(LogTest, ConsoleLineIsPlainWhenNotATerminal) {
    log_error("broken %s", "thing");
    log_info("fine");
    std::string text = console_text();
    std::regex line(R"(^\d{2}:\d{2}:\d{2} ERROR log_test\.cpp:\d+: broken thing\n\d{2}:\d{2}:\d{2} INFO  log_test\.cpp:\d+: fine\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos);
}

TEST_F(LogTest, BelowThresholdIsWrittenNowhere) {
    ASSERT_TRUE(log_open_file(file_path.c_str()));
    log_debug("hidden %d", 1);
    log_trace("hidden too");
    log_close_file();
    EXPECT_EQ(read_file(file_path), "");
    EXPECT_EQ(console_text(), "");
}

TEST_F(LogTest, NoFileMeansConsoleOnly) {
    log_info("console only");
    EXPECT_NE(console_text().find("console only"), std::string::npos);
}

TEST_F(LogTest, ThreadsNeverInterleaveWithinALine) {
    ASSERT_TRUE(log_open_file(file_path.c_str()));
    const int threads = 8, lines = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t] {
            std::string payload(200, (char)('a' + t));
            for (int i = 0; i < lines; i++)
                log_info("%s", payload.c_str());
        });
    }
    for (auto& th : pool)
        th.join();
    log_close_file();
    for (const std::string& text : {read_file(file_path), console_text()}) {
        std::istringstream in(text);
        std::string line;
        int count = 0;
        std::regex whole(R"(^.*log_test\.cpp:\d+: ([a-h])\1{199}$)");
        while (std::getline(in, line)) {
            ASSERT_TRUE(std::regex_match(line, whole)) << line;
            count++;
        }
        EXPECT_EQ(count, threads * lines);
    }
}

TEST(LogBasename, StripsDirectories) {
    EXPECT_STREQ(log_basename("/a/b/main.cpp"), "main.cpp");
    EXPECT_STREQ(log_basename("main.cpp"), "main.cpp");
}

TEST(LogDeathTest, AllocationFailureLogsAndExits) {
    EXPECT_EXIT(log_alloc_failure("list_add", 12), ::testing::ExitedWithCode(1),
                "Critical error: memory allocation failed \\(list_add:12\\)");
}

// A fatal error on a worker ends the process at once: the exit handlers (which, in the
// client, service the network and terminate the window) do not run on the worker while
// the main thread goes on using what they tear down.
TEST(LogDeathTest, AllocationFailureOnAWorkerSkipsTheExitHandlers) {
    char dir[] = "/tmp/kestrava_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/fatal.log";
    EXPECT_EXIT(
        {
            log_open_file(path.c_str());
            atexit([] { _exit(3); }); // status 3: an exit handler ran
            std::thread worker([] { log_alloc_failure("snapshot_take", 42); });
            // The main thread is busy meanwhile; status 4: the worker did not end the process.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(4);
        },
        ::testing::ExitedWithCode(1), "Critical error: memory allocation failed \\(snapshot_take:42\\)");
    std::string text = read_file(path);
    EXPECT_NE(text.find("FATAL log.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Critical error: memory allocation failed (snapshot_take:42)\n"), std::string::npos) << text;
    unlink(path.c_str());
    rmdir(dir);
}

TEST(LogDeathTest, FatalExitOnTheMainThreadRunsTheExitHandlers) {
    EXPECT_EXIT(
        {
            atexit([] { _exit(3); });
            log_exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}
