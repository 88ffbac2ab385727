// The browser's Replays tab without a display: the recordings listed newest first with their
// facts, files that are no recordings left out, a click on Play handing the file over and
// Delete removing it only once confirmed.
#include "menu_helpers.h"

#include <fstream>

#include "net/recorder.h"
#include "net/recording.h"
#include "ui/hud_replays.h"

using namespace menu_helpers;

namespace {

// Lives at namespace scope because the play hook's lambda captures nothing and can only reach a
// variable like this one.
std::string played;

class ReplaysScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        build = hud_replays_build;
        // Cleared for each test, so a path left by an earlier one can't satisfy a later check.
        played.clear();
        hud_replays_play = [](const char* path) { played = path; };
        fs::create_directory(replay_folder());
    }
    void TearDown() override {
        // The hook outlives the fixture, so it is unset here rather than left pointing at this
        // test's lambda.
        hud_replays_play = nullptr;
        MenuScreenTest::TearDown();
    }
    // A recording of the given length started at the given time.
    void write(const char* name, int64_t started, const char* title, uint32_t ms) {
        RecordingHeader h;
        h.started = started;
        h.title = title;
        h.map = "hallway";
        std::vector<uint8_t> file, raw;
        recording_write_header(h, &file);
        uint8_t m[2] = {26, 0};
        recording_append_record(&raw, 0, RECORD_MESSAGE, m, sizeof(m));
        recording_append_block(&file, raw);
        // Without this the second block would repeat the record at time 0.
        raw.clear();
        recording_append_record(&raw, ms, RECORD_MESSAGE, m, sizeof(m));
        recording_append_block(&file, raw);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a test scans the folder.
        std::ofstream(replay_folder() + "/" + name, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
    }
};

TEST_F(ReplaysScreenTest, ListsRecordingsNewestFirstAndLeavesOthersOut) {
    write("b.krec", 1799058667, "Local server", 754000); // 2027-01-04 10:31, 12:34
    // 3600 seconds after the first, and written last yet expected as row 0.
    write("a.krec", 1799062267, "Other", 5000);          // an hour later
    // Has the extension of a recording but not the content, so the name alone must not be enough
    // to get listed.
    std::ofstream(replay_folder() + "/junk.krec") << "not a recording";
    std::ofstream(replay_folder() + "/notes.txt") << "x";
    std::vector<ReplayListEntry> rows = hud_replays_scan(replay_folder());
    // An assertion that stops the test, since the lines below index rows 0 and 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].server, "Other");
    EXPECT_EQ(rows[1].server, "Local server");
    // 1799058667 is 10:31:07 in UTC; the text drops the seconds.
    EXPECT_EQ(rows[1].started, "2027-01-04 10:31");
    EXPECT_DOUBLE_EQ(rows[1].seconds, 754.0);
    EXPECT_EQ(rows[1].map, "hallway");
    EXPECT_EQ(rows[1].size, fs::file_size(replay_folder() + "/b.krec"));
    hud_replays_enter();
    settle();
    EXPECT_TRUE(shows("2 recordings"));
    EXPECT_TRUE(shows("12:34"));
    EXPECT_TRUE(shows("0:05"));
}

TEST_F(ReplaysScreenTest, PlayHandsTheFileOverAndDeleteAsksFirst) {
    write("b.krec", 1799058667, "Local server", 754000);
    write("a.krec", 1799062267, "Other", 5000);
    hud_replays_enter();
    // Buttons count from 0 down the list, newest first, so 1 is the older b.krec.
    click_on("Play", 1);
    EXPECT_EQ(played, replay_folder() + "/b.krec");
    click_on("Delete", 0);
    EXPECT_TRUE(shows("Delete the recording of Other from 2027-01-04 11:31?"));
    click_on("Keep");
    EXPECT_FALSE(shows("Delete the recording"));
    EXPECT_TRUE(fs::exists(replay_folder() + "/a.krec"));
    // Keep closed the dialog, so it has to be opened again. The two rows own Delete buttons 0 and
    // 1, which makes the dialog's number 2.
    click_on("Delete", 0);
    // The dialog's button is the last "Delete" on the screen.
    click_on("Delete", 2);
    EXPECT_FALSE(fs::exists(replay_folder() + "/a.krec"));
    EXPECT_TRUE(fs::exists(replay_folder() + "/b.krec"));
    EXPECT_TRUE(shows("1 recordings"));
    EXPECT_FALSE(shows("Delete the recording"));
}

TEST_F(ReplaysScreenTest, AnEmptyFolderSaysWhereRecordingsGo) {
    // SetUp has created the folder, so this covers one that exists but holds nothing.
    hud_replays_enter();
    settle();
    EXPECT_TRUE(shows("No recordings yet."));
    EXPECT_TRUE(shows("Every match played is kept in replays/."));
    EXPECT_TRUE(shows("0 recordings"));
}

} // namespace
