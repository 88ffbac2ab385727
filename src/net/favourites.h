// The servers the player keeps: the favourites starred in the server browser and the last
// servers joined, with when. They live in a small file of their own, rewritten whole
// through a temporary file and a rename, so that a crash leaves the old file or the new one
// and never half of one. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int RECENT_MAX = 20;
constexpr int FAVOURITES_MAX = 256;            // a longer list in the file is cut
constexpr size_t FAVOURITES_FILE_MAX = 1 << 20; // a larger file is no list of ours

// A saved name keeps as many characters as the server list does, whatever their bytes.
constexpr int SAVED_NAME_LENGTH = 31;

struct SavedServer {
    char address[48];                     // "vsk://host:port" as favourites_key writes it: the record's key
    char name[4 * SAVED_NAME_LENGTH + 1]; // as last seen; may be empty
    int64_t joined;   // seconds since 1970 of the last join; 0 for a favourite
};

struct SavedServers {
    std::vector<SavedServer> favourites; // in the order they were starred
    std::vector<SavedServer> recent;     // the last joined first, at most RECENT_MAX
};

// The one form of a server address that records are keyed by: "vsk://host:port" with the
// host in lower case and a server number written dotted, so "127.0.0.1",
// "vsk://127.0.0.1:32887" and "vsk://16777343" are one server. False for no address.
bool favourites_key(const char* address, char* out, size_t size);

// The favourite or recent record of an address (any form), or null.
const SavedServer* favourites_find(const std::vector<SavedServer>& list, const char* address);
// Stars or unstars a server; returns whether it is a favourite now. False (and nothing
// changes) when the address is none or the list is full.
bool favourites_toggle(SavedServers* servers, const char* address, const char* name);
// A join of the server at now: it moves to the front of the recent list (the oldest beyond
// RECENT_MAX dropped). A null or empty name keeps the name known from either list.
bool favourites_note_join(SavedServers* servers, const char* address, const char* name, int64_t now);

// The text of the file and its reader. The reader keeps what it read before a damaged line
// and then stops: false, with why (a few words) and the line's number when given. Sections
// and keys it does not know are skipped, so a file of a newer game is read.
std::string favourites_format(const SavedServers& servers);
bool favourites_parse(const char* text, size_t length, SavedServers* out, std::string* why = nullptr,
                      int* line = nullptr);

// Reads the file; a missing one gives empty lists. A damaged one is reported in the log,
// renamed to path + ".bad" and read as far as it goes; false then.
bool favourites_load(const char* path, SavedServers* out);
// Writes the file atomically: path + ".tmp" in the same folder, flushed to the disk, then
// renamed over path. False, with the old file untouched, when any step fails.
bool favourites_save(const char* path, const SavedServers& servers);

// Where the game keeps the file: servers.ini beside config.ini (the player's settings folder).
std::string favourites_path();

// The game's lists, read from favourites_path() at their first use.
SavedServers& favourites_store();
// Writes favourites_store() to favourites_path().
bool favourites_store_save();
// The next favourites_store() reads the file again (tests, a moved folder).
void favourites_store_forget();
// A join that has connected (a row, a typed address, a link): noted and saved.
void favourites_joined(const char* address, const char* name);
