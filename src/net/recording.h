// Match recordings: the file format, its writer (compression and writes on a worker thread of
// its own) and its reader. Recordings are shared between players, so the reader bounds every
// size a file names and stops at the first block it cannot trust, keeping what came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Layout, little-endian:
//   header: 8-byte magic, u16 format, u16 n, then n bytes: u8 protocol revision, i64 start
//           time (Unix seconds, UTC), and three texts as u8 length + bytes: the server's
//           address, its title, the map name (empty when not known at the start).
//   blocks: u32 RECORDING_BLOCK_MARK, u32 raw size, u32 compressed size, u32 CRC-32 of the
//           compressed bytes, then the raw DEFLATE stream of the block's records.
//   record: u32 milliseconds since the start, u8 kind, u32 n, then n bytes.
// A block holds whole records only, so a file cut anywhere reads up to its last whole block.
constexpr uint8_t RECORDING_MAGIC[8] = {'K', 'R', 'E', 'C', '\r', '\n', 0x1A, '\n'};
constexpr uint16_t RECORDING_FORMAT = 1;
constexpr uint32_t RECORDING_BLOCK_MARK = 0x4B4C424Bu; // "KBLK"
constexpr size_t RECORDING_TEXT_MAX = 255;
constexpr size_t RECORDING_BLOCK_HEADER = 16;
constexpr size_t RECORDING_RECORD_HEADER = 9;

enum RecordKind : uint8_t {
    RECORD_MESSAGE = 0, // a server message as received, its id byte first
    RECORD_LOCAL = 1,   // the recorder's own state as sent (RecordingLocal)
    RECORD_MAP = 2,     // a map chunk message made from the map cache, where the server sent none
    RECORD_END = 3,     // the stay ended; the reason as text
};

// Caps of the reader; tests lower them.
struct RecordingLimits {
    size_t record = 1u << 20;      // one record's bytes
    size_t block = 8u << 20;       // one block's raw or compressed bytes
    size_t total = 1024u << 20;    // every decompressed byte of a file
    size_t file = 1024u << 20;     // the file read from disk
};

struct RecordingHeader {
    uint16_t format = RECORDING_FORMAT;
    uint8_t protocol = 0;
    int64_t started = 0; // Unix seconds, UTC
    std::string address; // "vsk://HOST:PORT"
    std::string title;
    std::string map;
};

// The recorder's own state, game space: what playback needs to show its view.
struct RecordingLocal {
    uint8_t player_id;
    float pos[3];
    float orientation[3];
    uint8_t tool;
    uint8_t input_keys;
    uint8_t weapon_input;
};
constexpr size_t RECORDING_LOCAL_SIZE = 28;

struct RecordingRecord {
    uint32_t ms;     // never below the record before it
    uint8_t kind;
    uint32_t offset; // into Recording::bytes
    uint32_t length;
};

enum RecordingEnd {
    RECORDING_COMPLETE, // every byte read
    RECORDING_CUT,      // ends inside a block, as after a crash: the last whole block is kept
    RECORDING_DAMAGED,  // a block failed its checks; message says which
    RECORDING_CAPPED,   // a size over the caps (a decompression bomb, say); message says which
};

struct Recording {
    RecordingHeader header;
    std::vector<RecordingRecord> records;
    std::vector<uint8_t> bytes;
    size_t blocks = 0;
    RecordingEnd end = RECORDING_COMPLETE;
    std::string message; // why reading stopped short; empty when complete
    uint32_t duration_ms() const { return records.empty() ? 0 : records.back().ms; }
    const uint8_t* data(const RecordingRecord& r) const { return bytes.data() + r.offset; }
};

size_t recording_write_header(const RecordingHeader& header, std::vector<uint8_t>* out);
// False with the reason when the bytes do not begin with a header this reader takes.
bool recording_read_header(const uint8_t* data, size_t size, RecordingHeader* out, size_t* header_size,
                           std::string* error);

// Reads a whole file image. False (error set) when it is no recording; otherwise true, with
// every record up to the first block that could not be read.
bool recording_parse(const uint8_t* data, size_t size, Recording* out, std::string* error,
                     const RecordingLimits& limits = RecordingLimits{});
bool recording_load(const char* path, Recording* out, std::string* error,
                    const RecordingLimits& limits = RecordingLimits{});

// The header and the length of a recording without reading it all: the blocks are walked by
// their headers and only the last whole one is decompressed. False (error set) as for
// recording_load.
bool recording_peek(const char* path, RecordingHeader* header, double* seconds, std::string* error,
                    const RecordingLimits& limits = RecordingLimits{});

// One record appended to a block's raw bytes.
void recording_append_record(std::vector<uint8_t>* raw, uint32_t ms, uint8_t kind, const void* data,
                             size_t length);
// One block of raw record bytes, compressed, appended to out.
void recording_append_block(std::vector<uint8_t>* out, const std::vector<uint8_t>& raw);

size_t recording_encode_local(const RecordingLocal& local, uint8_t out[RECORDING_LOCAL_SIZE]);
bool recording_decode_local(const uint8_t* data, size_t length, RecordingLocal* out);

// The writer: the header goes out at once, records are queued by the caller's thread and
// compressed and written by a worker thread at least every flush_seconds. A write that
// fails (a full disk) stops the recording; failed() then says so and nothing more is written.
struct RecordingWriterOptions {
    size_t block_bytes = 256u << 10; // a block is written once this many raw bytes wait
    double flush_seconds = 0.5;
    bool sync = true;                // ask the system to put every block on the disk
};
struct RecordingWriter;
RecordingWriter* recording_writer_open(const char* path, const RecordingHeader& header, std::string* error,
                                       const RecordingWriterOptions& options = RecordingWriterOptions{});
void recording_writer_add(RecordingWriter* w, uint32_t ms, uint8_t kind, const void* data, size_t length);
// A map the server did not send (the client had it cached): the worker compresses the VXL
// bytes and records them as map chunk messages of kind RECORD_MAP at time ms.
void recording_writer_add_map(RecordingWriter* w, uint32_t ms, std::vector<uint8_t> vxl);
bool recording_writer_failed(const RecordingWriter* w);
// Bytes written so far (header included).
uint64_t recording_writer_bytes(const RecordingWriter* w);
// Writes what is queued, closes the file and ends the worker. w is gone afterwards.
void recording_writer_close(RecordingWriter* w);

// What --replay-info tells of a recording.
struct RecordingSummary {
    std::string map;                  // the header's, else the first map start's name
    double duration = 0;              // seconds
    size_t messages = 0;              // server messages
    std::vector<std::string> players; // every name that joined, in order of first appearance
    int kills = 0;
    int captures = 0;                 // intel and territory captures
    int chat = 0;                     // chat lines of players (types 0 and 1)
};
RecordingSummary recording_summarise(const Recording& r);
// The summary as one JSON object on one line.
std::string recording_info_json(const Recording& r, const RecordingSummary& s);
