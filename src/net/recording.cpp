/*
 * Writes, reads and summarises recording files: a header, then compressed blocks that each hold
 * whole records. On the writing side the caller appends records to a RecordingWriter, whose worker
 * thread packs them into blocks and writes them in the order they were added. On the reading side
 * recording_parse checks block after block and keeps everything before the first bad one, so a
 * file cut off in mid-write still plays. All numbers are stored lowest byte first, whatever the
 * machine. A writer must be opened before records are added, and closing it ends the thread and
 * frees it.
 */
#include "net/recording.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/cp437.h"
#include "core/log.h"
#include "core/packets.h"

namespace {

void put_u8(std::vector<uint8_t>* out, uint8_t v) {
    out->push_back(v);
}

// Lowest byte first: 0x1234 is stored as 34 12.
void put_u16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

// One length byte, then the text without a NUL. The limit must fit that byte, so
// RECORDING_TEXT_MAX may not exceed 255. The cut counts bytes and can split a UTF-8 character.
void put_text(std::vector<uint8_t>* out, const std::string& text) {
    size_t n = std::min(text.size(), RECORDING_TEXT_MAX);
    put_u8(out, (uint8_t)n);
    out->insert(out->end(), text.begin(), text.begin() + (ptrdiff_t)n);
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t get_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t get_u16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// A bounded reader over a byte range: every read past the end fails and sets bad.
struct Cursor {
    const uint8_t* p;
    size_t left;
    // Stays set once a read has failed, and every later read fails too. A caller can read a whole
    // run of fields and test this once at the end.
    bool bad = false;
    bool take(void* out, size_t n) {
        if (bad || n > left) {
            bad = true;
            return false;
        }
        memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    // After a failed length read n is 0, and take still refuses because bad is set, so the result
    // is an empty text.
    std::string text() {
        uint8_t n = u8();
        std::string s(n, '\0');
        if (!take(s.data(), n))
            return {};
        return s;
    }
};

// The bits of the float are copied into an integer and stored lowest byte first: 1.0 becomes 00 00
// 80 3F.
void put_float(uint8_t* out, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(bits >> (8 * i));
}

float get_float(const uint8_t* p) {
    uint32_t bits = get_u32(p);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// Each text finishes the sentence begun by recording_parse's stop, as in "block 3 at byte 900 is
// not valid compressed data".
const char* deflate_result_text(libdeflate_result r) {
    switch (r) {
    case LIBDEFLATE_BAD_DATA:
        return "is not valid compressed data";
    case LIBDEFLATE_SHORT_OUTPUT:
        return "decompresses to fewer bytes than it says";
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return "decompresses to more bytes than it says";
    default:
        return "cannot be decompressed";
    }
}

} // namespace

// The magic, the format and the length of the body come first, then the body. Returns the number
// of bytes appended.
size_t recording_write_header(const RecordingHeader& header, std::vector<uint8_t>* out) {
    size_t begin = out->size();
    out->insert(out->end(), RECORDING_MAGIC, RECORDING_MAGIC + sizeof(RECORDING_MAGIC));
    put_u16(out, header.format);
    // Built apart because its length is written before it. With a 20-byte address, a 5-byte title
    // and no map it takes 1 + 8 + 21 + 6 + 1 = 37 bytes.
    std::vector<uint8_t> body;
    put_u8(&body, header.protocol);
    for (int i = 0; i < 8; i++)
        body.push_back((uint8_t)((uint64_t)header.started >> (8 * i)));
    put_text(&body, header.address);
    put_text(&body, header.title);
    put_text(&body, header.map);
    put_u16(out, (uint16_t)body.size());
    out->insert(out->end(), body.begin(), body.end());
    return out->size() - begin;
}

bool recording_read_header(const uint8_t* data, size_t size, RecordingHeader* out, size_t* header_size,
                           std::string* error) {
    // This size test must come first: it guards the memcmp and the two reads below, and keeps size
    // - 12 from wrapping round.
    if (size < sizeof(RECORDING_MAGIC) + 4 || memcmp(data, RECORDING_MAGIC, sizeof(RECORDING_MAGIC)) != 0) {
        *error = "not a recording";
        return false;
    }
    uint16_t format = get_u16(data + 8);
    if (format != RECORDING_FORMAT) {
        *error = "recording of format " + std::to_string(format) + ", this game reads format " +
                 std::to_string(RECORDING_FORMAT);
        return false;
    }
    size_t n = get_u16(data + 10);
    if (size - 12 < n) {
        *error = "damaged recording: the header is cut short";
        return false;
    }
    // Later formats may add fields at the end of the header; they are skipped.
    Cursor c{data + 12, n};
    // Filled apart from out, so a header that turns out damaged leaves the caller's header and
    // header_size as they were.
    RecordingHeader h;
    h.format = format;
    h.protocol = c.u8();
    uint8_t t[8] = {};
    c.take(t, 8);
    uint64_t started = 0;
    for (int i = 0; i < 8; i++)
        started |= (uint64_t)t[i] << (8 * i);
    h.started = (int64_t)started;
    h.address = c.text();
    h.title = c.text();
    h.map = c.text();
    // One test covers all the reads above, as the cursor remembers the first failure.
    if (c.bad) {
        *error = "damaged recording: the header is cut short";
        return false;
    }
    *out = std::move(h);
    *header_size = 12 + n;
    return true;
}

void recording_append_record(std::vector<uint8_t>* raw, uint32_t ms, uint8_t kind, const void* data,
                             size_t length) {
    // Nine bytes go before the data: time at 0, kind at 4, length at 5. A record with 3 bytes of
    // data takes 12. recording_parse and write_records rely on these offsets.
    put_u32(raw, ms);
    put_u8(raw, kind);
    put_u32(raw, (uint32_t)length);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    raw->insert(raw->end(), bytes, bytes + length);
}

void recording_append_block(std::vector<uint8_t>* out, const std::vector<uint8_t>& raw) {
    // One compressor per writing thread, freed when the thread ends.
    struct FreeCompressor {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    // Kept between calls, so only the first block written by a thread pays for the allocation.
    static thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> owned;
    if (!owned && !(owned.reset(libdeflate_alloc_compressor(6)), owned))
        log_alloc_failed();
    libdeflate_compressor* compressor = owned.get();
    // Sized for the worst case, so data that does not shrink still fits.
    std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(compressor, raw.size()));
    size_t n = libdeflate_deflate_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size());
    put_u32(out, RECORDING_BLOCK_MARK);
    put_u32(out, (uint32_t)raw.size());
    put_u32(out, (uint32_t)n);
    // Taken over the compressed bytes, so that a reader can find damage before it decompresses
    // anything.
    put_u32(out, libdeflate_crc32(0, packed.data(), n));
    out->insert(out->end(), packed.begin(), packed.begin() + (ptrdiff_t)n);
}

bool recording_parse(const uint8_t* data, size_t size, Recording* out, std::string* error,
                     const RecordingLimits& limits) {
    *out = Recording{};
    size_t pos = 0;
    // The only failure that returns false. Trouble in a later block still returns true, with end
    // and message telling where and why reading stopped.
    if (!recording_read_header(data, size, &out->header, &pos, error))
        return false;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor)
        log_alloc_failed();
    char text[160];
    // The block is counted from 1, and pos is still its first byte. The text goes into the shared
    // buffer, so why must not point into that same buffer.
    auto stop = [&](RecordingEnd end, const char* why) {
        out->end = end;
        snprintf(text, sizeof(text), "block %zu at byte %zu %s", out->blocks + 1, pos, why);
        out->message = text;
    };
    std::vector<uint8_t> raw;
    // The time reached by the last good block; it carries over so that times cannot fall back
    // between blocks either.
    uint32_t last_ms = 0;
    size_t total = 0;
    while (pos < size) {
        if (size - pos < RECORDING_BLOCK_HEADER) {
            stop(RECORDING_CUT, "is cut short");
            break;
        }
        const uint8_t* b = data + pos;
        uint32_t raw_size = get_u32(b + 4), packed_size = get_u32(b + 8), crc = get_u32(b + 12);
        if (get_u32(b) != RECORDING_BLOCK_MARK) {
            stop(RECORDING_DAMAGED, "does not begin with a block mark");
            break;
        }
        // Both sizes come from the file, so they are held to the cap before memory is set aside
        // for them.
        if (raw_size > limits.block || packed_size > limits.block) {
            snprintf(text, sizeof(text), "is over the cap of %zu bytes (%u raw, %u compressed)", limits.block,
                     raw_size, packed_size);
            // Copied out because stop prints into text while it reads why.
            std::string why = text;
            stop(RECORDING_CAPPED, why.c_str());
            break;
        }
        // Counts decompressed bytes over the whole file, since a small file can expand to a very
        // large one.
        if (total + raw_size > limits.total) {
            snprintf(text, sizeof(text), "would take the file past the cap of %zu decompressed bytes", limits.total);
            std::string why = text;
            stop(RECORDING_CAPPED, why.c_str());
            break;
        }
        // The subtraction cannot wrap: the test at the top of the loop made sure that a full block
        // header is there.
        if (size - pos - RECORDING_BLOCK_HEADER < packed_size) {
            stop(RECORDING_CUT, "is cut short");
            break;
        }
        const uint8_t* packed = b + RECORDING_BLOCK_HEADER;
        if (libdeflate_crc32(0, packed, packed_size) != crc) {
            stop(RECORDING_DAMAGED, "fails its checksum");
            break;
        }
        raw.resize(raw_size);
        size_t got = 0;
        libdeflate_result result =
            libdeflate_deflate_decompress(decompressor, packed, packed_size, raw.data(), raw.size(), &got);
        // As got is passed in, libdeflate reports success even when the output is shorter than the
        // buffer. Such a block is turned into the short-output case here.
        if (result != LIBDEFLATE_SUCCESS || got != raw_size) {
            stop(RECORDING_DAMAGED, deflate_result_text(result == LIBDEFLATE_SUCCESS ? LIBDEFLATE_SHORT_OUTPUT : result));
            break;
        }
        // The block's records are checked whole before any is taken.
        size_t first_record = out->records.size(), first_byte = out->bytes.size();
        Cursor c{raw.data(), raw.size()};
        const char* bad = nullptr;
        uint32_t ms = last_ms;
        while (c.left > 0) {
            uint8_t h[RECORDING_RECORD_HEADER];
            if (!c.take(h, sizeof(h))) {
                bad = "ends inside a record";
                break;
            }
            uint32_t length = get_u32(h + 5);
            if (length > limits.record) {
                bad = "holds a record over the size cap";
                break;
            }
            // Tested before the copy below, which reads from the cursor directly and not through
            // take.
            if (length > c.left) {
                bad = "holds a record longer than the block";
                break;
            }
            // Times never go back: a file that says otherwise plays its records at once.
            ms = std::max(ms, get_u32(h));
            // The record stores an offset into bytes and not a pointer, because bytes may move in
            // memory as it grows.
            out->records.push_back({ms, h[4], (uint32_t)out->bytes.size(), length});
            out->bytes.insert(out->bytes.end(), c.p, c.p + length);
            c.p += length;
            c.left -= length;
        }
        // Takes back the block's earlier records too, so a recording never ends in half a block.
        if (bad) {
            out->records.resize(first_record);
            out->bytes.resize(first_byte);
            stop(RECORDING_DAMAGED, bad);
            break;
        }
        // Only a block accepted whole moves the time, the total and the position on.
        last_ms = ms;
        total += raw_size;
        out->blocks++;
        pos += RECORDING_BLOCK_HEADER + packed_size;
    }
    libdeflate_free_decompressor(decompressor);
    return true;
}

bool recording_load(const char* path, Recording* out, std::string* error, const RecordingLimits& limits) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    size_t n;
    bool too_large = false;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        // Tested before the piece is added, so memory never holds more than the cap allows.
        if (bytes.size() + n > limits.file) {
            too_large = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // Must be asked before fclose, and is needed because fread returns 0 both at the end of the
    // file and on an error.
    bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    if (too_large) {
        *error = "recording larger than " + std::to_string(limits.file >> 20) + " MiB";
        return false;
    }
    return recording_parse(bytes.data(), bytes.size(), out, error, limits);
}

// Finds the length without decompressing the whole file: it steps from block header to block
// header and unpacks only the last complete block. Record times count from the start of the
// recording, so the last block is enough. A good header gives true even when no block is complete,
// and seconds is then 0.
bool recording_peek(const char* path, RecordingHeader* header, double* seconds, std::string* error,
                    const RecordingLimits& limits) {
    *seconds = 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    // The largest header there can be: 12 fixed bytes and a body whose length is a 16-bit number.
    uint8_t head[12 + 65535];
    size_t n = fread(head, 1, sizeof(head), f);
    size_t pos = 0;
    if (!recording_read_header(head, n, header, &pos, error)) {
        fclose(f);
        return false;
    }
    // The last block whose bytes are all there.
    long last = -1;
    uint8_t b[RECORDING_BLOCK_HEADER];
    uint32_t last_packed = 0;
    for (long at = (long)pos; fseek(f, at, SEEK_SET) == 0 && fread(b, 1, sizeof(b), f) == sizeof(b);) {
        uint32_t packed = get_u32(b + 8);
        if (get_u32(b) != RECORDING_BLOCK_MARK || get_u32(b + 4) > limits.block || packed > limits.block)
            break;
        // Seeking past the end of a file succeeds, so one byte is read to prove that the block's
        // last byte exists. For a block at 49 with 100 compressed bytes that is byte 164, and the
        // next block begins at 165.
        if (fseek(f, at + (long)RECORDING_BLOCK_HEADER + (long)packed - 1, SEEK_SET) != 0 || fgetc(f) == EOF)
            break;
        last = at;
        last_packed = packed;
        at += (long)RECORDING_BLOCK_HEADER + (long)packed;
    }
    if (last >= 0) {
        std::vector<uint8_t> block(RECORDING_BLOCK_HEADER + last_packed);
        if (fseek(f, last, SEEK_SET) == 0 && fread(block.data(), 1, block.size(), f) == block.size()) {
            std::vector<uint8_t> image;
            // Header and last block together form a small recording of their own, so
            // recording_parse can check and unpack it like any other.
            recording_write_header(*header, &image);
            image.insert(image.end(), block.begin(), block.end());
            Recording r;
            if (recording_parse(image.data(), image.size(), &r, error, limits))
                *seconds = r.duration_ms() / 1000.0;
        }
    }
    fclose(f);
    return true;
}

// A fixed layout of 28 bytes: the player at 0, the position at 1 to 12, the orientation at 13 to
// 24, then three single bytes. recording_decode_local must use the same offsets.
size_t recording_encode_local(const RecordingLocal& local, uint8_t out[RECORDING_LOCAL_SIZE]) {
    out[0] = local.player_id;
    for (int i = 0; i < 3; i++) {
        put_float(out + 1 + 4 * i, local.pos[i]);
        put_float(out + 13 + 4 * i, local.orientation[i]);
    }
    out[25] = local.tool;
    out[26] = local.input_keys;
    out[27] = local.weapon_input;
    return RECORDING_LOCAL_SIZE;
}

bool recording_decode_local(const uint8_t* data, size_t length, RecordingLocal* out) {
    // Extra bytes after the known layout are accepted and ignored.
    if (length < RECORDING_LOCAL_SIZE)
        return false;
    out->player_id = data[0];
    for (int i = 0; i < 3; i++) {
        out->pos[i] = get_float(data + 1 + 4 * i);
        out->orientation[i] = get_float(data + 13 + 4 * i);
    }
    out->tool = data[25];
    out->input_keys = data[26];
    out->weapon_input = data[27];
    return true;
}

// The writer. The caller's thread only appends to `pending`; the worker takes it, makes the
// blocks and writes them, so neither compression nor the disk ever holds up a frame.
struct RecordingWriter {
    // Used by the opening thread until the worker starts, by the worker while it runs, and by the
    // closing thread after the join, so it needs no lock.
    FILE* file = nullptr;
    RecordingWriterOptions options;
    std::mutex lock;
    std::condition_variable wake;
    // Holds one or the other: a job with a non-empty vxl is a map, and its records are not looked
    // at.
    struct Job {
        std::vector<uint8_t> records; // whole records
        std::vector<uint8_t> vxl;     // or a map to record as chunk messages
        uint32_t ms = 0;
    };
    // Older than anything in pending, so jobs must be written first.
    std::deque<Job> jobs;     // under lock
    std::vector<uint8_t> pending; // under lock
    bool closing = false;     // under lock
    // Never goes back to false. Atomic because callers read it without the lock.
    std::atomic<bool> failed{false};
    // Bytes in the file, the header included; a batch is added only after it has been flushed.
    std::atomic<uint64_t> written{0};
    std::thread worker;
};

namespace {

// Whole blocks of at most about block_bytes, cut between records.
bool write_records(RecordingWriter* w, const std::vector<uint8_t>& records) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos < records.size()) {
        size_t end = pos;
        // The test of end == pos takes at least one record, so a record larger than block_bytes
        // gets a block of its own and the loop always moves on. A block may pass the size by its
        // last record: with block_bytes at 1000 and records of 400 bytes, it closes at 1200.
        while (end < records.size() && (end == pos || end - pos < w->options.block_bytes)) {
            uint32_t length = get_u32(records.data() + end + 5);
            end += RECORDING_RECORD_HEADER + length;
        }
        std::vector<uint8_t> raw(records.begin() + (ptrdiff_t)pos, records.begin() + (ptrdiff_t)end);
        recording_append_block(&out, raw);
        pos = end;
    }
    if (out.empty())
        return true;
    // The flush hands the batch to the system, so a crash of the program later does not lose it.
    if (fwrite(out.data(), 1, out.size(), w->file) != out.size() || fflush(w->file) != 0)
        return false;
    // Asks the system to bring the data to the disk itself, at the price of a slower write; only
    // the worker waits for it.
    if (w->options.sync)
        fdatasync(fileno(w->file));
    w->written += out.size();
    return true;
}

// A cached map as the chunk messages a server would have sent: a zlib stream in pieces.
std::vector<uint8_t> map_records(uint32_t ms, const std::vector<uint8_t>& vxl) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor)
        log_alloc_failed();
    std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    size_t n = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), stream.data(), stream.size());
    libdeflate_free_compressor(compressor);
    std::vector<uint8_t> records;
    const size_t piece = 8192;
    std::vector<uint8_t> message;
    // A stream of 20000 bytes gives pieces of 8192, 8192 and 3616. Each becomes a record of its
    // own with the packet id in front, and all carry the same time.
    for (size_t pos = 0; pos < n; pos += piece) {
        size_t length = std::min(piece, n - pos);
        message.assign(1, (uint8_t)PACKET_MAP_CHUNK);
        message.insert(message.end(), stream.begin() + (ptrdiff_t)pos, stream.begin() + (ptrdiff_t)(pos + length));
        recording_append_record(&records, ms, RECORD_MAP, message.data(), message.size());
    }
    return records;
}

// The worker's loop: it takes everything queued under the lock, then compresses and writes with
// the lock released.
void writer_main(RecordingWriter* w) {
    const auto period = std::chrono::duration<double>(w->options.flush_seconds);
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        // Returns when the period is over or the writer is closing. Nothing wakes it for new
        // records, so they gather for up to flush_seconds and go out as one batch.
        w->wake.wait_for(guard, period, [w] { return w->closing; });
        std::deque<RecordingWriter::Job> jobs;
        jobs.swap(w->jobs);
        // Added behind the swapped jobs, because pending holds what came after the last map.
        if (!w->pending.empty()) {
            jobs.push_back({});
            jobs.back().records.swap(w->pending);
        }
        // Read under the same lock as the swap. If it is set, this batch holds everything added
        // before the close, and the thread can end after writing it.
        bool closing = w->closing;
        guard.unlock();
        std::vector<uint8_t> records;
        for (RecordingWriter::Job& job : jobs) {
            if (job.vxl.empty()) {
                records.insert(records.end(), job.records.begin(), job.records.end());
            } else {
                std::vector<uint8_t> map = map_records(job.ms, job.vxl);
                records.insert(records.end(), map.begin(), map.end());
            }
        }
        // After a failure the queue is still emptied, but nothing more is written, and the warning
        // is logged once.
        if (!w->failed && !write_records(w, records)) {
            w->failed = true;
            log_warn("Recording stopped: cannot write to the disk (%s)", strerror(errno));
        }
        guard.lock();
        if (closing)
            return;
    }
}

} // namespace

RecordingWriter* recording_writer_open(const char* path, const RecordingHeader& header, std::string* error,
                                       const RecordingWriterOptions& options) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        *error = std::string("cannot create ") + path + ": " + strerror(errno);
        return nullptr;
    }
    // The header is written here and not by the worker, so that a full or read-only disk is
    // reported to the caller at once.
    std::vector<uint8_t> bytes;
    recording_write_header(header, &bytes);
    if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fflush(f) != 0) {
        *error = std::string("cannot write ") + path + ": " + strerror(errno);
        fclose(f);
        return nullptr;
    }
    auto* w = new RecordingWriter;
    w->file = f;
    w->options = options;
    w->written = bytes.size();
    // Started last, since the worker reads the file and the options as soon as it runs.
    w->worker = std::thread(writer_main, w);
    return w;
}

// The data is copied, so the caller may reuse its buffer on return. Records are kept in the order
// of the calls.
void recording_writer_add(RecordingWriter* w, uint32_t ms, uint8_t kind, const void* data, size_t length) {
    if (w->failed)
        return;
    std::lock_guard<std::mutex> guard(w->lock);
    recording_append_record(&w->pending, ms, kind, data, length);
}

void recording_writer_add_map(RecordingWriter* w, uint32_t ms, std::vector<uint8_t> vxl) {
    // An empty map must not be queued, as the worker would take the job for one with records.
    if (w->failed || vxl.empty())
        return;
    std::lock_guard<std::mutex> guard(w->lock);
    // Closes off the records that came before the map. After records A and B, a map and record C,
    // the jobs are [A B] and [map], and C waits in pending.
    if (!w->pending.empty()) {
        w->jobs.push_back({});
        w->jobs.back().records.swap(w->pending);
    }
    w->jobs.push_back({});
    w->jobs.back().vxl = std::move(vxl);
    w->jobs.back().ms = ms;
}

bool recording_writer_failed(const RecordingWriter* w) {
    return w->failed;
}

uint64_t recording_writer_bytes(const RecordingWriter* w) {
    return w->written;
}

void recording_writer_close(RecordingWriter* w) {
    {
        // The lock is released at the end of this scope, before the join; the worker needs it to
        // finish.
        std::lock_guard<std::mutex> guard(w->lock);
        w->closing = true;
    }
    w->wake.notify_one();
    // Returns once the last batch is written, so the file may be closed and the writer freed. The
    // pointer must not be used after this call.
    w->worker.join();
    fclose(w->file);
    delete w;
}

RecordingSummary recording_summarise(const Recording& r) {
    RecordingSummary s;
    s.map = r.header.map;
    s.duration = r.duration_ms() / 1000.0;
    for (const RecordingRecord& rec : r.records) {
        // Local states and maps are passed over, as is an empty message, which has no id byte to
        // read.
        if (rec.kind != RECORD_MESSAGE || rec.length < 1)
            continue;
        s.messages++;
        const uint8_t* d = r.data(rec);
        const uint8_t* payload = d + 1;
        size_t n = rec.length - 1;
        char name[PACKET_NAME_SIZE] = {};
        // Set only when the packet could be read, so a damaged one adds no player.
        bool named = false;
        switch (d[0]) {
        case PACKET_CREATE_PLAYER: {
            PacketCreatePlayer m;
            if ((named = read_PacketCreatePlayer(payload, n, &m)))
                memcpy(name, m.name, sizeof(name));
            break;
        }
        case PACKET_EXISTING_PLAYER: {
            PacketExistingPlayer m;
            if ((named = read_PacketExistingPlayer(payload, n, &m)))
                memcpy(name, m.name, sizeof(name));
            break;
        }
        case PACKET_KILL_ACTION: {
            PacketKillAction m;
            // Only kill types 0 to 6 count as kills.
            if (read_PacketKillAction(payload, n, &m) && m.kill_type <= 6)
                s.kills++;
            break;
        }
        case PACKET_INTEL_CAPTURE:
        case PACKET_TERRITORY_CAPTURE:
            s.captures++;
            break;
        case PACKET_CHAT_MESSAGE: {
            PacketChatMessage m;
            if (read_PacketChatMessage(payload, n, &m) && m.chat_type <= 1)
                s.chat++;
            break;
        }
        case PACKET_MAP_START: {
            PacketMapStart m;
            // Used only when the header names no map, and the first map start that gives a name
            // then stands for the whole recording.
            if (s.map.empty() && read_PacketMapStart(payload, n, &m) && m.newer)
                s.map = m.map_name;
            break;
        }
        default:
            break;
        }
        if (named) {
            // The name from the wire may fill the array without a NUL, so the last byte is set
            // before it is read as a string.
            name[sizeof(name) - 1] = 0;
            std::string text = cp437_wire_to_utf8(std::string(name));
            // Players stay in the order they first appear; someone who joins twice under one name
            // is listed once.
            if (!text.empty() && std::find(s.players.begin(), s.players.end(), text) == s.players.end())
                s.players.push_back(text);
        }
    }
    return s;
}

std::string recording_info_json(const Recording& r, const RecordingSummary& s) {
    char started[32] = "";
    time_t t = (time_t)r.header.started;
    struct tm utc;
    if (gmtime_r(&t, &utc))
        strftime(started, sizeof(started), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Texts from the wire may hold any byte: the JSON gets valid UTF-8 whatever they hold.
    auto text = [](const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace); };
    // Put together by hand, which keeps the keys in this order and the duration at one decimal.
    // Every text goes through text(), which adds the quotes and the escapes.
    std::string out = "{\"format\": " + std::to_string(r.header.format);
    out += ", \"server\": " + text(r.header.title);
    out += ", \"address\": " + text(r.header.address);
    out += ", \"map\": " + text(s.map);
    out += ", \"started\": " + text(started);
    char duration[32];
    snprintf(duration, sizeof(duration), "%.1f", s.duration);
    out += std::string(", \"duration\": ") + duration;
    out += ", \"messages\": " + std::to_string(s.messages);
    out += ", \"players\": [";
    for (size_t i = 0; i < s.players.size(); i++)
        out += (i ? ", " : "") + text(s.players[i]);
    out += "], \"kills\": " + std::to_string(s.kills);
    out += ", \"captures\": " + std::to_string(s.captures);
    out += ", \"chat\": " + std::to_string(s.chat) + "}";
    return out;
}
