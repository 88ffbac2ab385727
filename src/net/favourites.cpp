/*
 * Keeps the player's starred servers and the last servers joined as two lists in memory, and
 * stores them in a small sectioned text file. favourites_key brings an address to one canonical
 * string, and lookups compare that string exactly, so a caller's address goes through it first.
 * favourites_store reads the file at its first use, and favourites_joined notes a join there and
 * then saves. Loading runs through favourites_parse and saving through favourites_format, so the
 * two must agree on section and key names.
 */
#include "net/favourites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/cp437.h"
#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "net/network.h"

namespace {

const char* const SECTION_FAVOURITE = "favourite";
const char* const SECTION_RECENT = "recent";

// Cut to at most chars characters without splitting a UTF-8 sequence; a line break or other
// control byte would end the line it is written on, so it becomes a space, and spaces around
// the text would not come back from the file, so they go.
template <size_t N>
void copy_text(char (&dst)[N], const char* src, size_t chars = N - 1) {
    // When the text is longer than the buffer, n backs up until src[n] starts a character, so the
    // byte cut falls between two sequences; utf8_offset then applies the character limit. A null
    // src gives an empty string. Trailing spaces go after control bytes were replaced, so a line
    // break at the end of a name first becomes a space and then disappears.
    size_t n = 0;
    if (src) {
        while (*src == ' ' || *src == '\t')
            src++;
        n = strnlen(src, N - 1);
        if (n == N - 1 && src[n])
            while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80)
                n--;
        n = utf8_offset(src, n, chars);
    }
    for (size_t i = 0; i < n; i++)
        dst[i] = (unsigned char)src[i] < 0x20 || src[i] == 0x7F ? ' ' : src[i];
    while (n > 0 && dst[n - 1] == ' ')
        n--;
    dst[n] = 0;
}

// Expects a key as favourites_key writes it, since it compares bytes. The pointer goes into the
// vector and may dangle once the list changes.
SavedServer* find_key(std::vector<SavedServer>& list, const char* key) {
    for (SavedServer& s : list)
        if (!strcmp(s.address, key))
            return &s;
    return nullptr;
}

// The name the lists know for a key, or "".
const char* known_name(SavedServers* servers, const char* key) {
    // Recent is asked before favourites, and a record with an empty name does not end the search.
    // The result can point into a list, so it must be copied before that list changes.
    for (std::vector<SavedServer>* list : {&servers->recent, &servers->favourites}) {
        SavedServer* s = find_key(*list, key);
        if (s && s->name[0])
            return s->name;
    }
    return "";
}

// '\r' is stripped at the end only, which lets lines ending in CR LF read like the others.
std::string trim(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        begin++;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        end--;
    return std::string(begin, end);
}

// A sign or a space fails. Eighteen digits reach at most 999999999999999999, below the int64_t
// limit of about 9.2e18, so v cannot overflow. out is written on success alone.
bool parse_seconds(const std::string& text, int64_t* out) {
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Writes every byte or fails.
bool write_all(int fd, const std::string& text) {
    // write may take fewer bytes than asked, so the loop goes on from done. A result of 0 counts
    // as failure, or the loop might never end.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// The folder's entry of the rename reaches the disk too; a failure here loses nothing.
void sync_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool favourites_key(const char* address, char* out, size_t size) {
    char host[NETWORK_HOST_LENGTH + 1];
    int port = 0;
    if (!address || !network_parse_address(address, host, &port) || port < 1 || port > 65535 || !host[0] ||
        !strcmp(host, "0.0.0.0"))
        return false;
    for (char* c = host; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
    int n = snprintf(out, size, "vsk://%s:%i", host, port);
    return n > 0 && (size_t)n < size;
}

const SavedServer* favourites_find(const std::vector<SavedServer>& list, const char* address) {
    char key[sizeof(SavedServer::address)];
    if (!favourites_key(address, key, sizeof(key)))
        return nullptr;
    for (const SavedServer& s : list)
        if (!strcmp(s.address, key))
            return &s;
    return nullptr;
}

bool favourites_toggle(SavedServers* servers, const char* address, const char* name) {
    char key[sizeof(SavedServer::address)];
    if (!favourites_key(address, key, sizeof(key)))
        return false;
    std::vector<SavedServer>& list = servers->favourites;
    auto same = std::find_if(list.begin(), list.end(), [&](const SavedServer& s) { return !strcmp(s.address, key); });
    if (same != list.end()) {
        list.erase(same);
        return false;
    }
    // Tested after the search, so a full list still lets a server be unstarred.
    if (list.size() >= (size_t)FAVOURITES_MAX)
        return false;
    SavedServer s = {};
    copy_text(s.address, key);
    copy_text(s.name, name && *name ? name : known_name(servers, key), SAVED_NAME_LENGTH);
    list.push_back(s);
    return true;
}

bool favourites_note_join(SavedServers* servers, const char* address, const char* name, int64_t now) {
    char key[sizeof(SavedServer::address)];
    if (!favourites_key(address, key, sizeof(key)))
        return false;
    // The new record is complete before the old one is erased, because known_name may return a
    // pointer into that very record.
    SavedServer s = {};
    copy_text(s.address, key);
    copy_text(s.name, name && *name ? name : known_name(servers, key), SAVED_NAME_LENGTH);
    s.joined = now;
    std::vector<SavedServer>& recent = servers->recent;
    recent.erase(std::remove_if(recent.begin(), recent.end(), [&](const SavedServer& r) { return !strcmp(r.address, key); }),
                 recent.end());
    recent.insert(recent.begin(), s);
    // With 20 records and a new server the insertion makes 21, and the resize drops the last one.
    if (recent.size() > (size_t)RECENT_MAX)
        recent.resize(RECENT_MAX);
    // A favourite learns the name it was joined under.
    if (SavedServer* f = find_key(servers->favourites, key); f && name && *name)
        copy_text(f->name, name, SAVED_NAME_LENGTH);
    return true;
}

std::string favourites_format(const SavedServers& servers) {
    std::string out = "; The servers of the browser's \"Favourites\" and \"Recent\", written by the game.\n";
    char line[128];
    for (const SavedServer& s : servers.favourites) {
        out += "\n[favourite]\naddress = ";
        out += s.address;
        out += "\nname = ";
        out += s.name;
        out += "\n";
    }
    for (const SavedServer& s : servers.recent) {
        // line has room for the address: 20 bytes of text, at most 47 of address and 8 more make
        // 75 of 128. The name is appended directly, because its up to 124 bytes would not fit
        // beside them.
        snprintf(line, sizeof(line), "\n[recent]\naddress = %s\nname = ", s.address);
        out += line;
        out += s.name;
        snprintf(line, sizeof(line), "\njoined = %lld\n", (long long)s.joined);
        out += line;
    }
    return out;
}

// One pass over the lines collects a record until the next section header or the end of the text,
// where finish files it. On a failure the record in progress is dropped, while those already filed
// stay in out.
bool favourites_parse(const char* text, size_t length, SavedServers* out, std::string* why, int* line_number) {
    *out = SavedServers{};
    // The record being read: which list, and what it has so far.
    std::vector<SavedServer>* list = nullptr;
    bool in_section = false, has_address = false;
    SavedServer record = {};
    int number = 0;
    auto fail = [&](const char* reason) {
        if (why)
            *why = reason;
        if (line_number)
            *line_number = number;
        return false;
    };
    // A whole record joins its list; favourites and recent keep one record per address.
    auto finish = [&]() {
        // The first record of an address wins, and one past the cap is dropped without an error.
        if (list && has_address && !find_key(*list, record.address)) {
            size_t cap = list == &out->recent ? (size_t)RECENT_MAX : (size_t)FAVOURITES_MAX;
            if (list->size() < cap)
                list->push_back(record);
        }
        list = nullptr;
        has_address = false;
        record = SavedServer{};
    };
    if (length > FAVOURITES_FILE_MAX)
        return fail("too large");
    // Values are handed on as C strings, which a zero byte would cut short.
    if (memchr(text, 0, length))
        return fail("a zero byte");
    const char* end = text + length;
    for (const char* at = text; at < end;) {
        const char* eol = (const char*)memchr(at, '\n', (size_t)(end - at));
        if (!eol)
            eol = end;
        number++;
        std::string line = trim(at, eol);
        at = eol + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Has to run before finish, which clears has_address. The line reported is that of the
            // next header.
            if (in_section && list && !has_address)
                return fail("a server without its address");
            finish();
            if (line.back() != ']')
                return fail("a section without its ']'");
            std::string section = trim(line.data() + 1, line.data() + line.size() - 1);
            in_section = true;
            list = section == SECTION_FAVOURITE ? &out->favourites : section == SECTION_RECENT ? &out->recent : nullptr;
            continue;
        }
        // The first '=' splits the line, so a name may contain more of them: "name = a=b" gives
        // "a=b".
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            return fail("a line that is neither a section nor a setting");
        if (!in_section)
            return fail("a setting outside any section");
        if (!list)
            continue; // a section of a newer game
        std::string key = trim(line.data(), line.data() + equals);
        std::string value = trim(line.data() + equals + 1, line.data() + line.size());
        if (key == "address") {
            if (!favourites_key(value.c_str(), record.address, sizeof(record.address)))
                return fail("an address that is none");
            has_address = true;
        } else if (key == "name") {
            copy_text(record.name, value.c_str(), SAVED_NAME_LENGTH);
        } else if (key == "joined") {
            if (!parse_seconds(value, &record.joined))
                return fail("a time that is no number");
        }
    }
    // The end of the text has no header to close the last record, so the check and finish are
    // repeated here; an error is reported one line past the last.
    number++;
    if (in_section && list && !has_address)
        return fail("a server without its address");
    finish();
    // The newest first, whatever order the file gave.
    std::stable_sort(out->recent.begin(), out->recent.end(),
                     [](const SavedServer& a, const SavedServer& b) { return a.joined > b.joined; });
    return true;
}

bool favourites_load(const char* path, SavedServers* out) {
    *out = SavedServers{};
    struct stat st;
    if (stat(path, &st) != 0)
        return true; // nothing saved yet
    size_t size = 0;
    bool too_large = false;
    std::unique_ptr<char, decltype(&free)> text(file_try_load_limited(path, FAVOURITES_FILE_MAX, &size, &too_large),
                                                 free);
    std::string why = "too large";
    int line = 0;
    if (text && favourites_parse(text.get(), size, out, &why, &line))
        return true;
    if (!text && !too_large)
        why = "cannot be read";
    // Set aside rather than overwritten by the next save: the player may want it back.
    std::string aside = std::string(path) + ".bad";
    bool moved = rename(path, aside.c_str()) == 0;
    log_warn("%s is damaged (%s, line %i): %s, keeping %zu favourites and %zu recent servers", path, why.c_str(),
             line, moved ? ("set aside as " + aside).c_str() : "it could not be set aside", out->favourites.size(),
             out->recent.size());
    return false;
}

bool favourites_save(const char* path, const SavedServers& servers) {
    std::string temporary = std::string(path) + ".tmp";
    std::string text = favourites_format(servers);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    bool ok = fd >= 0 && write_all(fd, text) && fsync(fd) == 0;
    // Kept now because close and unlink may overwrite errno before the message is built.
    int saved_errno = errno;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (ok && rename(temporary.c_str(), path) != 0) {
        saved_errno = errno;
        ok = false;
    }
    if (!ok) {
        if (fd >= 0)
            unlink(temporary.c_str());
        log_warn("Cannot save the favourite and recent servers to %s: %s", path, strerror(saved_errno));
        return false;
    }
    sync_folder(path);
    return true;
}

std::string favourites_path() {
    return paths_config_folder() + "servers.ini";
}

namespace {

SavedServers store;
bool store_read = false;

} // namespace

SavedServers& favourites_store() {
    if (!store_read) {
        // Set before loading, so a damaged file is tried once and not at each access; the lists
        // then hold whatever could be read.
        store_read = true;
        favourites_load(favourites_path().c_str(), &store);
    }
    return store;
}

bool favourites_store_save() {
    // Going through favourites_store makes a save before the first access read the file, instead
    // of replacing it with empty lists.
    return favourites_save(favourites_path().c_str(), favourites_store());
}

void favourites_store_forget() {
    store = SavedServers{};
    store_read = false;
}

void favourites_joined(const char* address, const char* name) {
    // An address that favourites_key refuses changes nothing, so the file is not rewritten.
    if (favourites_note_join(&favourites_store(), address, name, (int64_t)time(nullptr)))
        favourites_store_save();
}
