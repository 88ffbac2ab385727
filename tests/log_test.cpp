/*
 * Sends real messages through the logger and reads back what reached its two outputs, a log file
 * and a console stream. The fixture points both at files in a fresh temporary folder, so a test
 * logs, closes or flushes, and then compares text. The rate tests add a clock moved by hand, which
 * lets a ten-second flood run at once and makes the suppressed counts exact. The death tests run
 * the exit paths in a child process and judge it by its status, its stderr and the text left in
 * the log.
 */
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

// A file that cannot be opened gives an empty string, the same answer as an empty file.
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
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to the literal.
        char dir[] = "/tmp/kestrava_log_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        file_path = std::string(dir) + "/test.log";
        console_path = std::string(dir) + "/console.txt";
        console = fopen(console_path.c_str(), "w");
        log_set_console(console);
        log_set_threshold(LOG_INFO);
    }

    // The logger lets go of the console before fclose, or it would keep a dangling stream. Tests
    // that open no log file make the first unlink fail, which does no harm. Both files have to be
    // gone before rmdir, which removes only an empty folder.
    void TearDown() override {
        log_close_file();
        log_set_console(nullptr);
        fclose(console);
        unlink(file_path.c_str());
        unlink(console_path.c_str());
        rmdir(file_path.substr(0, file_path.rfind('/')).c_str());
    }

    // The file is read through a second handle, so text still in the stream's buffer would be
    // missed without the flush.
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
    // Level names are padded to five columns and followed by a space: WARN and INFO show two
    // spaces, ERROR one.
    std::regex warn(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} WARN  log_test\.cpp:\d+: value 42 of text\n)");
    EXPECT_TRUE(std::regex_search(text, warn)) << text;
    std::regex info(R"(\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO  log_test\.cpp:\d+: plain\n$)");
    EXPECT_TRUE(std::regex_search(text, info)) << text;
}

TEST_F(LogTest, ConsoleLineIsPlainWhenNotATerminal) {
    log_error("broken %s", "thing");
    log_info("fine");
    std::string text = console_text();
    // regex_match has to consume the whole text, so an extra line or a stray prefix fails. Console
    // lines carry the time without the date.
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
        // Each thread repeats a letter of its own, 'a' to 'h', so a line can be traced to one
        // writer. The constant lines needs no capture.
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
        // One letter and 199 repeats of it make the 200 of the payload. A piece of another
        // thread's message inside the line breaks the back-reference.
        std::regex whole(R"(^.*log_test\.cpp:\d+: ([a-h])\1{199}$)");
        while (std::getline(in, line)) {
            ASSERT_TRUE(std::regex_match(line, whole)) << line;
            count++;
        }
        // 8 threads with 300 lines each give 2400; a lost or split line changes the count.
        EXPECT_EQ(count, threads * lines);
    }
}

namespace {

double fake_seconds = 0;

// One issuing place, as a server's repeated malformed message hits one line of the handler.
void log_invalid_packet(int length) {
    // Only the length varies, so a test can tell from the text which calls were written whole.
    log_error("Invalid packet id %i, length: %i", 200, length);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Total messages from the invalid-packet place: lines written plus the counts summarised.
long invalid_packets_accounted(const std::vector<std::string>& lines) {
    long total = 0;
    // The optional s also accepts a count of one. Five whole lines and a line saying 7 more add up
    // to 12 messages.
    std::regex summary(R"(: (\d+) more messages? from this line suppressed$)");
    std::smatch m;
    for (const std::string& line : lines) {
        if (line.find("Invalid packet id 200") != std::string::npos)
            total++;
        else if (std::regex_search(line, m, summary))
            total += std::stol(m[1]);
    }
    return total;
}

class LogRateTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        // Earlier tests move the clock, so it goes back to the same start. It is installed before
        // the limiter is switched on, so the messages of these tests are timed by it from the
        // first.
        fake_seconds = 100;
        log_rate_clock = [] { return fake_seconds; };
        log_set_rate_limit(true);
        ASSERT_TRUE(log_open_file(file_path.c_str()));
    }
    // The limiter is process-wide state. Left on, it would swallow most of the 2400 lines that the
    // threads test expects from a single place.
    void TearDown() override {
        log_set_rate_limit(false);
        log_rate_clock = nullptr;
        LogTest::TearDown();
    }
};

} // namespace

// 20,000 malformed messages over 10 s: a few whole lines and one count per second.
TEST_F(LogRateTest, AFloodFromOnePlaceStaysSmall) {
    // Steps of 0.0005 s make 2000 messages a second. Five are written whole and 1995 are counted,
    // which is the number the first summary has to show.
    for (int i = 0; i < 20000; i++) {
        log_invalid_packet(i);
        fake_seconds += 0.0005;
    }
    // The last second's count may still be pending when the loop ends. The total of 20000 holds
    // only if closing the file writes it out.
    log_close_file();
    std::string text = read_file(file_path);
    EXPECT_LT(text.size(), 200u * 1024);
    std::vector<std::string> lines = lines_of(text);
    // Ten seconds of five lines and a summary make 60. One line is spare, since the summed clock
    // steps are not exact.
    EXPECT_LE(lines.size(), 10u * 6 + 1);
    EXPECT_EQ(invalid_packets_accounted(lines), 20000);
    // The first occurrences are whole.
    ASSERT_GE(lines.size(), 6u);
    for (int i = 0; i < 5; i++)
        EXPECT_NE(lines[i].find("ERROR log_test.cpp:"), std::string::npos) << lines[i];
    for (int i = 0; i < 5; i++)
        EXPECT_NE(lines[i].find(": Invalid packet id 200, length: " + std::to_string(i)), std::string::npos)
            << lines[i];
    // The summary names the place and keeps its level.
    std::string place = lines[0].substr(lines[0].find("ERROR"), lines[0].find(": Invalid") - lines[0].find("ERROR"));
    std::regex summary(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )" + place + R"(: 1995 more messages from this line suppressed$)");
    EXPECT_TRUE(std::regex_match(lines[5], summary)) << lines[5];
}

// Within one second: five lines, then the count once the second is over, written before the
// line that opens the next second.
TEST_F(LogRateTest, TheCountComesWhenTheSecondIsOver) {
    // Five of the twelve are written and seven are held back.
    for (int i = 0; i < 12; i++)
        log_invalid_packet(i);
    fake_seconds += 0.99;
    log_info("still the same second");
    // The clock goes from 100 to 100.99, still inside the first second, and then to 101.01. The
    // summary is brought out by a message from a different place.
    fake_seconds += 0.02;
    log_info("next second");
    for (int i = 100; i < 103; i++)
        log_invalid_packet(i);
    log_close_file();
    std::vector<std::string> lines = lines_of(read_file(file_path));
    std::vector<std::string> tails;
    // The search starts at the file name, passes the colon before the line number, which has no
    // space after it, and cuts behind the next one.
    for (const std::string& line : lines)
        tails.push_back(line.substr(line.find(": ", line.find(".cpp:")) + 2));
    std::vector<std::string> expected = {
        "Invalid packet id 200, length: 0", "Invalid packet id 200, length: 1",
        "Invalid packet id 200, length: 2", "Invalid packet id 200, length: 3",
        "Invalid packet id 200, length: 4", "still the same second",
        "7 more messages from this line suppressed", "next second",
        "Invalid packet id 200, length: 100", "Invalid packet id 200, length: 101",
        "Invalid packet id 200, length: 102",
    };
    EXPECT_EQ(tails, expected);
    EXPECT_EQ(invalid_packets_accounted(lines), 15);
}

// Other places, and other threads at the same place, are not held back by a flood.
TEST_F(LogRateTest, OtherPlacesAndThreadsKeepTheirLines) {
    for (int i = 0; i < 100; i++)
        log_invalid_packet(i);
    for (int i = 0; i < 5; i++)
        log_warn("another place %d", i);
    // The worker uses the same source line as the flood, yet its 100 messages must all be written.
    // Lengths from 1000 up cannot be mistaken for the main thread's 0 to 99.
    std::thread worker([] {
        for (int i = 0; i < 100; i++)
            log_invalid_packet(1000 + i);
    });
    worker.join();
    log_close_file();
    std::string text = read_file(file_path);
    for (int i = 0; i < 5; i++)
        EXPECT_NE(text.find("another place " + std::to_string(i) + "\n"), std::string::npos) << i;
    for (int i = 0; i < 100; i++)
        EXPECT_NE(text.find("length: " + std::to_string(1000 + i) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find(": 95 more messages from this line suppressed\n"), std::string::npos) << text;
}

// The count of the last second is not lost when the program ends within it.
TEST_F(LogRateTest, TheLastCountIsWrittenAtExit) {
    // The child ends through exit without closing the log itself, so the pending 45 of 50 have to
    // be written during exit. The parent reads the file once the child is gone.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 50; i++)
                log_invalid_packet(i);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string text = read_file(file_path);
    EXPECT_NE(text.find(": 45 more messages from this line suppressed\n"), std::string::npos) << text;
}

TEST(LogBasename, StripsDirectories) {
    EXPECT_STREQ(log_basename("/a/b/main.cpp"), "main.cpp");
    EXPECT_STREQ(log_basename("main.cpp"), "main.cpp");
}

TEST(LogDeathTest, AllocationFailureLogsAndExits) {
    // The expected text is a regular expression matched against the child's stderr, hence the
    // escaped brackets.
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
    // The line carries log.cpp as its place, since the message is issued inside the logger. The
    // caller's name and number appear in the brackets instead.
    EXPECT_NE(text.find("FATAL log.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Critical error: memory allocation failed (snapshot_take:42)\n"), std::string::npos) << text;
    unlink(path.c_str());
    rmdir(dir);
}

TEST(LogDeathTest, FatalExitOnTheMainThreadRunsTheExitHandlers) {
    // The handler's status 3 replaces the 1 passed to log_exit, which shows that the handler ran.
    EXPECT_EXIT(
        {
            atexit([] { _exit(3); });
            log_exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}
