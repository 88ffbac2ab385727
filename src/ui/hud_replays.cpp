/*
 * Scans a folder for recordings, shows them as a table and deletes one after a confirmation.
 * Entering the tab fills the shared screen state from a scan; each build then draws those cached
 * rows without touching the disk. A click on "Delete" only stores the row's index, and the dialog
 * drawn after the table acts on it in the same or a later frame. A successful or failed deletion
 * ends in a new scan, so the table follows what is on disk.
 */
#include "ui/hud_replays.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/log.h"
#include "net/recorder.h"
#include "net/recording.h"
#include "ui/menus.h"
#include "ui/ui.h"

void (*hud_replays_play)(const char* path) = nullptr;

namespace {

struct ReplaysScreen {
    std::vector<ReplayListEntry> rows;
    std::vector<int64_t> started; // of each row, for the order
    int asking = -1;              // the row whose deletion waits for an answer
};
ReplaysScreen screen;

const char* const DELETE_TITLE = "Delete recording";

void delete_dialog(UiContext* ui, int width, int height) {
    if (screen.asking < 0 || screen.asking >= (int)screen.rows.size())
        return;
    // This reference points into the rows that hud_replays_enter replaces, so the path must be
    // used before that call.
    const ReplayListEntry& e = screen.rows[(size_t)screen.asking];
    std::string question = "Delete the recording of " + e.server + " from " + e.started + "?";
    int padding = ui->style->padding;
    // At least half the screen, wider for a long question, never beyond the screen: with width 800
    // and padding 5, a text of 300 gives 400, one of 500 gives 530 and one of 900 gives 800.
    int w = std::min(width, std::max(width / 2, ui->text_width(nullptr, question.c_str(), -1) + 6 * padding));
    enum { WAIT, YES, NO } choice = WAIT;
    if (ui_begin_modal(ui, DELETE_TITLE, width, height, w, 0)) {
        int fill = -1;
        ui_layout_row(ui, 1, &fill, 0);
        ui_text(ui, question.c_str());
        int cell = (ui_get_current_container(ui)->body.w - 2 * padding - ui->style->spacing) / 2;
        int widths[2] = {cell, -1};
        ui_layout_row(ui, 2, widths, 0);
        if (ui_button(ui, "Delete"))
            choice = YES;
        if (ui_button(ui, "Keep"))
            choice = NO;
        ui_end_window(ui);
    }
    // Read after the buttons, so Escape wins over a click on "Delete" in the same frame.
    if (ui->key_pressed & UI_KEY_ESCAPE)
        choice = NO;
    if (choice == YES) {
        std::error_code ec;
        // With an error code, remove reports failure by returning false instead of throwing; it
        // also returns false when the file is already gone.
        if (std::filesystem::remove(e.path, ec))
            log_info("Deleted the recording %s", e.path.c_str());
        else
            log_warn("Could not delete %s", e.path.c_str());
        screen.asking = -1;
        hud_replays_enter();
    } else if (choice == NO) {
        screen.asking = -1;
    }
}

} // namespace

std::vector<ReplayListEntry> hud_replays_scan(const std::string& folder) {
    struct Found {
        ReplayListEntry entry;
        int64_t started;
    };
    std::vector<Found> found;
    std::error_code ec;
    // If the folder can't be opened, the iterator equals the end and the result is an empty list.
    for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
        const std::string path = file.path().string();
        if (!file.is_regular_file(ec) || file.path().extension() != ".krec")
            continue;
        RecordingHeader h;
        std::string error;
        Found f;
        if (!recording_peek(path.c_str(), &h, &f.entry.seconds, &error))
            continue;
        f.entry.path = path;
        f.entry.server = h.title.empty() ? h.address : h.title;
        f.entry.map = h.map;
        f.entry.size = file.file_size(ec);
        // Stays empty when the start time can't be converted, so the row still appears, without a
        // date.
        char date[32] = "";
        time_t t = (time_t)h.started;
        struct tm utc;
        if (gmtime_r(&t, &utc))
            strftime(date, sizeof(date), "%Y-%m-%d %H:%M", &utc);
        f.entry.started = date;
        f.started = h.started;
        found.push_back(std::move(f));
    }
    // Equal start times fall back to the path, descending, so the order doesn't depend on how the
    // directory is enumerated.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.started != b.started ? a.started > b.started : a.entry.path > b.entry.path;
    });
    std::vector<ReplayListEntry> out;
    for (Found& f : found)
        out.push_back(std::move(f.entry));
    return out;
}

// The index in asking refers to the current rows, so it is cleared whenever they are replaced.
void hud_replays_enter() {
    screen.rows = hud_replays_scan(replay_folder());
    screen.asking = -1;
}

void hud_replays_build(UiContext* ui, int width, int height) {
    char label[48];
    snprintf(label, sizeof(label), "%zu recordings", screen.rows.size());
    if (!menu_begin(ui, width, height, MENU_TAB_REPLAYS, label))
        return;
    // The fixed columns as wide as their longest text; the server and the map share the rest.
    auto text = [ui](const char* t, float room) { return (int)(room * (float)ui->text_width(nullptr, t, -1)); };
    const int inner = ui_get_current_container(ui)->body.w - 2 * ui->style->padding;
    const int date = text("0000-00-00 00:00", 1.02f), length = text("000:00", 1.1f), size = text("000.0 MB", 1.05f),
              button = text("Delete", 1.3f);
    // Seven cells have six gaps between them; on a narrow window the remainder stops at 0 instead
    // of going negative.
    const int rest = std::max(0, inner - date - length - size - 2 * button - 6 * ui->style->spacing);
    int widths[7] = {date, rest * 2 / 3, rest / 3, length, size, button, button};
    ui_layout_row(ui, 7, widths, 0);
    for (const char* heading : {"Date (UTC)", "Server", "Map", "Length", "Size", "", ""})
        ui_label(ui, heading);
    if (screen.rows.empty()) {
        int fill = -1;
        ui_layout_row(ui, 1, &fill, 0);
        ui_text(ui, "No recordings yet.");
        ui_text(ui, ("Every match played is kept in " + replay_folder() + "/.").c_str());
    }
    for (size_t i = 0; i < screen.rows.size(); i++) {
        const ReplayListEntry& e = screen.rows[i];
        ui_layout_row(ui, 7, widths, 0);
        // The buttons have the same labels in each row; the path keeps their ids apart.
        ui_push_id(ui, e.path.c_str(), (int)e.path.size());
        ui_label(ui, e.started.c_str());
        ui_label(ui, e.server.c_str());
        ui_label(ui, e.map.c_str());
        char text[32];
        // Minutes aren't split into hours: 125.7 s shows as 2:05 and 3725 s as 62:05.
        snprintf(text, sizeof(text), "%d:%02d", (int)e.seconds / 60, (int)e.seconds % 60);
        ui_label(ui, text);
        snprintf(text, sizeof(text), "%.1f MB", (double)e.size / 1e6);
        ui_label(ui, text);
        // The button is called first so that it is still laid out while a deletion is being asked;
        // only its click is ignored then.
        if (ui_button(ui, "Play") && hud_replays_play && screen.asking < 0)
            hud_replays_play(e.path.c_str());
        if (ui_button(ui, "Delete") && screen.asking < 0)
            screen.asking = (int)i;
        ui_pop_id(ui);
    }
    menu_end(ui);
    // Runs after the row loop, since confirming replaces the rows the loop refers to.
    delete_dialog(ui, width, height);
}
