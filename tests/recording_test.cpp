/*
 * Exercises the recording format from both ends: files made by the background writer are read back
 * whole, cut or damaged, and files assembled in memory probe the parser's caps, header checks and
 * summary. The file tests share one path: test_records makes repeatable data, write_recording puts
 * it on disk, read_file or recording_load brings it back, and expect_prefix compares it with what
 * was written. The in-memory tests build a header, then records, then a block around them, and
 * hand the bytes to recording_parse. A parse that returns true only vouches for the header; how
 * the blocks ended is told by the end, message and blocks fields, which the tests check
 * separately.
 */
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/packets.h"
#include "net/recording.h"

namespace {

// A record as it was handed to the writer, kept so that the read-back can be compared field by
// field.
struct Written {
    uint32_t ms;
    uint8_t kind;
    std::vector<uint8_t> bytes;
};

// The process id keeps test runs that go on at the same time apart; within one process each test
// has to pass its own name.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("recording_test_") + std::to_string(getpid()) + "_" + name))
        .string();
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers notice
// it through a later check on the contents.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    fclose(f);
    return out;
}

RecordingHeader test_header() {
    RecordingHeader h;
    h.protocol = 3;
    h.started = 1799058667; // 2027-01-04T10:31:07Z
    h.address = "vsk://127.0.0.1:32887";
    h.title = "Local server";
    h.map = "island";
    return h;
}

// Messages of every size from 1 byte to 9 KiB, random bytes that compress badly, so that a
// small block size gives many blocks.
std::vector<Written> test_records(int count, uint32_t seed) {
    // The generator is seeded by the caller, so a seed always gives the same records. The draws
    // share one sequence (time step, size, then the bytes), and reordering them changes all the
    // data that follows.
    std::mt19937 rng(seed);
    std::vector<Written> out;
    uint32_t ms = 0;
    for (int i = 0; i < count; i++) {
        // Steps of 0 to 39 ms never go backwards. That matters because the parser raises a time
        // that does, and the comparison with the written times would then fail.
        ms += rng() % 40;
        // Records 0, 7, 14 and so on are of the local kind yet carry random bytes of random
        // length, so these round trips rely on the parser passing payloads through without
        // decoding them.
        Written w{ms, (uint8_t)(i % 7 == 0 ? RECORD_LOCAL : RECORD_MESSAGE), {}};
        // Every tenth record has 1 to 9000 bytes, the others 1 to 60.
        size_t n = 1 + rng() % (i % 10 == 0 ? 9000 : 60);
        for (size_t k = 0; k < n; k++)
            w.bytes.push_back((uint8_t)rng());
        out.push_back(w);
    }
    return out;
}

// Returns the path even when opening failed; the caller removes the file. Closing the writer
// before returning is what lets callers treat the file as finished.
std::string write_recording(const char* name, const std::vector<Written>& records, size_t block_bytes) {
    std::string path = temp_path(name);
    std::string error;
    RecordingWriterOptions options;
    options.block_bytes = block_bytes;
    options.sync = false;
    RecordingWriter* w = recording_writer_open(path.c_str(), test_header(), &error, options);
    // EXPECT and a separate null check, because ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_NE(w, nullptr) << error;
    if (!w)
        return path;
    for (const Written& r : records)
        recording_writer_add(w, r.ms, r.kind, r.bytes.data(), r.bytes.size());
    recording_writer_close(w);
    return path;
}

// count may not exceed want.size(). Tests of cut or damaged files pass the number of records they
// got, which leaves the comparison of each one with its original as the real check. A failing
// ASSERT leaves only this helper, and the calling test goes on.
void expect_prefix(const Recording& got, const std::vector<Written>& want, size_t count) {
    ASSERT_EQ(got.records.size(), count);
    for (size_t i = 0; i < count; i++) {
        const RecordingRecord& r = got.records[i];
        ASSERT_EQ(r.ms, want[i].ms) << i;
        ASSERT_EQ(r.kind, want[i].kind) << i;
        ASSERT_EQ(std::vector<uint8_t>(got.data(r), got.data(r) + r.length), want[i].bytes) << i;
    }
}

// A raw block by hand: what a hostile file may hold.
std::vector<uint8_t> block_of(uint32_t raw_size, const std::vector<uint8_t>& packed) {
    // Layout: mark, unpacked size, packed size, CRC-32 of the packed bytes, then those bytes. The
    // four numbers take 16 bytes, low byte first, so 1000 is stored as E8 03 00 00. raw_size is
    // written as given and may be false, while the checksum is right, so a refusal comes from the
    // size or the contents and not from the CRC.
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    u32(RECORDING_BLOCK_MARK);
    u32(raw_size);
    u32((uint32_t)packed.size());
    u32(libdeflate_crc32(0, packed.data(), packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& raw) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    // The bound is the worst case for this input size, so the compression cannot run out of room
    // and return 0; the resize then trims the buffer to the bytes really used.
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, raw.size()));
    out.resize(libdeflate_deflate_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

TEST(Recording, WrittenRecordsReadBackInOrderWithTheHeader) {
    std::vector<Written> records = test_records(3000, 1);
    std::string path = write_recording("round", records, 16 * 1024);
    Recording got;
    std::string error;
    ASSERT_TRUE(recording_load(path.c_str(), &got, &error)) << error;
    EXPECT_EQ(got.end, RECORDING_COMPLETE) << got.message;
    // The large records alone come to over a megabyte before packing, so 16 KiB blocks must number
    // far more than ten. This makes sure that the order is checked across block borders.
    EXPECT_GT(got.blocks, 10u);
    EXPECT_EQ(got.header.protocol, 3);
    EXPECT_EQ(got.header.started, 1799058667);
    EXPECT_EQ(got.header.address, "vsk://127.0.0.1:32887");
    EXPECT_EQ(got.header.title, "Local server");
    EXPECT_EQ(got.header.map, "island");
    expect_prefix(got, records, records.size());
    std::remove(path.c_str());
}

TEST(Recording, WriterFlushesWhileTheStayGoesOn) {
    std::string path = temp_path("flush");
    std::string error;
    RecordingWriterOptions options;
    options.flush_seconds = 0.05;
    options.sync = false;
    RecordingWriter* w = recording_writer_open(path.c_str(), test_header(), &error, options);
    ASSERT_NE(w, nullptr) << error;
    uint8_t message[3] = {PACKET_CHAT_MESSAGE, 1, 2};
    // The writer gets no further call before the file is read, so only its own timed flush can
    // bring this record to the disk.
    recording_writer_add(w, 5, RECORD_MESSAGE, message, sizeof(message));
    // Without closing: what a kill -9 leaves behind is on the disk within the period.
    Recording got;
    // Polls for up to about 4 seconds, 80 times the flush period, to tolerate a slow machine. Each
    // parse must succeed even before the record arrives, so the header has to be in the file from
    // the start.
    for (int i = 0; i < 400 && got.records.empty(); i++) {
        usleep(10000);
        std::vector<uint8_t> bytes = read_file(path);
        ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &got, &error)) << error;
    }
    EXPECT_EQ(got.records.size(), 1u);
    recording_writer_close(w);
    std::remove(path.c_str());
}

// A disk that fills during the stay: the file may grow no further than a few blocks (the
// system's file size limit stands in for the full disk, in a child process). The writer
// stops with one warning, the caller goes on, and the file reads up to its last whole block.
TEST(Recording, AFullDiskStopsTheRecordingWithOneWarning) {
    // Made before the fork: the path contains the process id, so parent and child would otherwise
    // look at different files.
    std::string path = temp_path("full");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
        // 16 KiB for each file the child writes, its log included. The parent has no such limit,
        // as it is set after the fork.
        struct rlimit limit = {16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        FILE* log = fopen((path + ".log").c_str(), "w");
        log_set_console(log);
        std::string error;
        RecordingWriterOptions options;
        options.flush_seconds = 0.02;
        options.block_bytes = 1024;
        options.sync = false;
        RecordingWriter* w = recording_writer_open(path.c_str(), test_header(), &error, options);
        // _exit rather than exit or return: the child is a copy of the test process and must not
        // run its exit handlers, flush its inherited buffers or go on with the remaining tests.
        if (!w)
            _exit(2);
        std::mt19937 rng(5);
        std::vector<uint8_t> noise(900);
        // 200 records of 900 random bytes are 180000 bytes, about eleven times the limit. The
        // sleeps stretch the loop to at least 200 ms, ten flush periods, so that the writer meets
        // the failure while records still arrive.
        for (int i = 0; i < 200; i++) {
            for (uint8_t& b : noise)
                b = (uint8_t)rng();
            recording_writer_add(w, (uint32_t)i * 10, RECORD_MESSAGE, noise.data(), noise.size());
            usleep(1000);
        }
        // Asked before closing, since the writer may not be used afterwards.
        bool failed = recording_writer_failed(w);
        recording_writer_close(w);
        // _exit does not flush stdio, so without this the warning could be lost before the parent
        // reads the log.
        fflush(log);
        _exit(failed ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status means something only if the child ended by itself; one killed by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not open, 3: the writer did not notice";
    std::vector<uint8_t> log = read_file(path + ".log");
    std::string text(log.begin(), log.end());
    size_t first = text.find("Recording stopped: cannot write to the disk");
    EXPECT_NE(first, std::string::npos) << text;
    // Looks for a second warning after the first. If there was no first one, first + 1 wraps round
    // to 0 and the whole text is searched again, harmlessly.
    EXPECT_EQ(text.find("Recording stopped", first + 1), std::string::npos) << text;
    std::vector<uint8_t> bytes = read_file(path);
    EXPECT_LE(bytes.size(), 16u * 1024);
    Recording got;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &got, &error)) << error;
    EXPECT_GT(got.records.size(), 0u);
    // The noise does not compress, so at most 18 payloads of 900 bytes fit into 16384 bytes.
    EXPECT_LT(got.records.size(), 200u);
    std::remove(path.c_str());
    std::remove((path + ".log").c_str());
}

TEST(Recording, AFileCutAnywhereReadsUpToItsLastWholeBlock) {
    std::vector<Written> records = test_records(400, 2);
    std::string path = write_recording("cut", records, 2048);
    std::vector<uint8_t> bytes = read_file(path);
    std::remove(path.c_str());
    Recording whole;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &whole, &error));
    ASSERT_GT(whole.blocks, 20u);
    // Where each block ends, and how many records it completes.
    RecordingHeader h;
    size_t pos = 0;
    // Leaves pos at the first byte after the header, which separates the lengths that must be
    // refused from those that must parse.
    ASSERT_TRUE(recording_read_header(bytes.data(), bytes.size(), &h, &pos, &error));
    size_t header_size = pos;
    // The step grows with the position and starts again at multiples of 97: 0, 1, 3, 7, 15, 31,
    // 63, 127, 158, 220. The lengths are varied without trying each one, and the whole file is
    // never among them.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut % 97) {
        Recording got;
        bool ok = recording_parse(bytes.data(), cut, &got, &error);
        if (cut < header_size) {
            EXPECT_FALSE(ok) << cut;
            continue;
        }
        ASSERT_TRUE(ok) << cut;
        // A header with nothing after it is a complete recording without blocks; the longer cuts
        // tried here must be reported as cut.
        EXPECT_EQ(got.end, cut == header_size ? RECORDING_COMPLETE : RECORDING_CUT) << cut;
        expect_prefix(got, records, got.records.size());
        EXPECT_LE(got.blocks, whole.blocks);
    }
    Recording got;
    // One missing byte costs the whole last block and nothing before it.
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size() - 1, &got, &error));
    EXPECT_EQ(got.blocks, whole.blocks - 1);
}

TEST(Recording, ADamagedBlockEndsTheReadingWithWhatCameBefore) {
    std::vector<Written> records = test_records(200, 3);
    std::string path = write_recording("damaged", records, 2048);
    std::vector<uint8_t> bytes = read_file(path);
    std::remove(path.c_str());
    Recording whole;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &whole, &error));
    // Flip one byte at many places past the header: the reading never takes a damaged
    // block's records, and every record it keeps is the one written.
    RecordingHeader h;
    size_t header_size = 0;
    ASSERT_TRUE(recording_read_header(bytes.data(), bytes.size(), &h, &header_size, &error));
    for (size_t at = header_size; at < bytes.size(); at += 131) {
        std::vector<uint8_t> damaged = bytes;
        // XOR with a value other than zero always changes the byte. Depending on the position it
        // hits a block's mark, a size, the checksum or packed data; the first position is the
        // first byte of a mark.
        damaged[at] ^= 0x5A;
        Recording got;
        ASSERT_TRUE(recording_parse(damaged.data(), damaged.size(), &got, &error));
        // Only a complete end is ruled out. Which other end is reported may depend on the field
        // that was hit, so the test does not fix it.
        EXPECT_NE(got.end, RECORDING_COMPLETE) << at;
        EXPECT_FALSE(got.message.empty());
        EXPECT_LT(got.records.size(), whole.records.size());
        expect_prefix(got, records, got.records.size());
    }
}

TEST(Recording, HostileBlocksStopAtTheCapsWithAMessage) {
    std::vector<uint8_t> file;
    recording_write_header(test_header(), &file);
    std::vector<uint8_t> good;
    uint8_t message[2] = {PACKET_RESTOCK, 0};
    recording_append_record(&good, 10, RECORD_MESSAGE, message, sizeof(message));
    recording_append_block(&file, good);
    // Small caps keep the test quick: 1 MiB for an unpacked block, 3 MiB for all blocks together
    // and 64 KiB for a record. The sizes below are chosen to cross one of them at a time.
    RecordingLimits limits;
    limits.block = 1 << 20;
    limits.total = 3 << 20;
    limits.record = 64 * 1024;

    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        RecordingEnd end;
        const char* says;
    };
    std::vector<uint8_t> zeros((1 << 20) + 1, 0);
    std::vector<uint8_t> zero_stream = deflate(zeros);
    std::vector<uint8_t> big_record;
    std::vector<uint8_t> body(100 * 1024, 7);
    // 100 KiB is over the record cap but well under the block cap, so the block itself unpacks and
    // only the record is refused.
    recording_append_record(&big_record, 20, RECORD_MESSAGE, body.data(), body.size());
    std::vector<uint8_t> lying;
    recording_append_record(&lying, 20, RECORD_MESSAGE, message, sizeof(message));
    // Byte 5 lies in the record's length field, so the length becomes at least 255 where only 2
    // bytes of payload follow.
    lying[5] = 0xFF; // a length past the block
    const Case cases[] = {
        // A bomb: 1 MiB + 1 of zeros in a few hundred bytes, saying so.
        {"bomb, honest", block_of((uint32_t)zeros.size(), zero_stream), RECORDING_CAPPED, "cap"},
        // The same stream saying it is small: decompression stops at the stated size.
        {"bomb, lying", block_of(1000, zero_stream), RECORDING_DAMAGED, "more bytes"},
        {"record over the cap", block_of((uint32_t)big_record.size(), deflate(big_record)), RECORDING_DAMAGED,
         "size cap"},
        {"record past its block", block_of((uint32_t)lying.size(), deflate(lying)), RECORDING_DAMAGED,
         "longer than the block"},
        {"no block mark", std::vector<uint8_t>(40, 0x11), RECORDING_DAMAGED, "block mark"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = file;
        bytes.insert(bytes.end(), c.block.begin(), c.block.end());
        // If the parser skipped the bad block and went on, this one would add a second record, and
        // the check for exactly one record below would fail.
        recording_append_block(&bytes, good); // never reached
        Recording got;
        std::string error;
        ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &got, &error, limits)) << c.what;
        EXPECT_EQ(got.end, c.end) << c.what << ": " << got.message;
        EXPECT_NE(got.message.find(c.says), std::string::npos) << c.what << ": " << got.message;
        EXPECT_EQ(got.records.size(), 1u) << c.what;
        EXPECT_LE(got.bytes.size(), limits.total);
    }
    // Many honest blocks of 1 MiB each stop at the total cap.
    std::vector<uint8_t> bytes = file;
    std::vector<uint8_t> mib;
    // The 16 bytes left off make room for the record's own header under the record cap. The loop
    // appends only while the block is below 983040 bytes, so the last record still ends within 1
    // MiB and the block cap stays out of play.
    std::vector<uint8_t> payload(limits.record - 16, 0);
    while (mib.size() < (1 << 20) - limits.record)
        recording_append_record(&mib, 30, RECORD_MESSAGE, payload.data(), payload.size());
    // Five blocks of nearly 1 MiB pass the block cap one by one; only the running total against 3
    // MiB can stop them.
    for (int i = 0; i < 5; i++)
        recording_append_block(&bytes, mib);
    Recording got;
    std::string error;
    ASSERT_TRUE(recording_parse(bytes.data(), bytes.size(), &got, &error, limits));
    EXPECT_EQ(got.end, RECORDING_CAPPED);
    EXPECT_NE(got.message.find("decompressed bytes"), std::string::npos) << got.message;
    EXPECT_EQ(got.blocks, 4u); // the first one and three of the five
}

TEST(Recording, HeadersThatAreNoRecordingAreRefused) {
    std::vector<uint8_t> file;
    recording_write_header(test_header(), &file);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    std::vector<uint8_t> newer = file;
    // Byte 8 holds the format number, and the error must name the number found.
    newer[8] = 9;
    std::vector<uint8_t> short_header(file.begin(), file.end() - 3);
    std::vector<uint8_t> text_inside = file;
    // 200 is far more than the 21 characters of the address and than the bytes left in the header,
    // so the parser has to check the length before it copies the text.
    text_inside[12 + 9] = 200; // the address says it is longer than the header
    const std::string vxl = "not a recording at all";
    const Case cases[] = {
        {"empty", {}, "not a recording"},
        {"other file", std::vector<uint8_t>(vxl.begin(), vxl.end()), "not a recording"},
        {"later format", newer, "format 9"},
        {"cut header", short_header, "cut short"},
        {"text past the header", text_inside, "cut short"},
    };
    for (const Case& c : cases) {
        Recording got;
        std::string error;
        // For the empty case data() may be null, so the parser must check the size before it
        // touches the pointer.
        EXPECT_FALSE(recording_parse(c.bytes.data(), c.bytes.size(), &got, &error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Recording, TimesThatGoBackPlayAtOnce) {
    std::vector<uint8_t> file, raw;
    recording_write_header(test_header(), &file);
    uint8_t m[2] = {PACKET_RESTOCK, 0};
    // A time below the latest one so far is raised to it: 100, 50, 200, 0 are read as 100, 100,
    // 200, 200.
    for (uint32_t ms : {100u, 50u, 200u, 0u})
        recording_append_record(&raw, ms, RECORD_MESSAGE, m, sizeof(m));
    recording_append_block(&file, raw);
    Recording got;
    std::string error;
    ASSERT_TRUE(recording_parse(file.data(), file.size(), &got, &error));
    ASSERT_EQ(got.records.size(), 4u);
    EXPECT_EQ(got.records[1].ms, 100u);
    EXPECT_EQ(got.records[3].ms, 200u);
}

TEST(Recording, LocalStateRoundTrips) {
    RecordingLocal local{7, {1.5f, 40.25f, -3}, {0.6f, -0.8f, 0}, 2, 0x15, 1};
    uint8_t bytes[RECORDING_LOCAL_SIZE];
    ASSERT_EQ(recording_encode_local(local, bytes), RECORDING_LOCAL_SIZE);
    RecordingLocal back{};
    ASSERT_TRUE(recording_decode_local(bytes, sizeof(bytes), &back));
    // Compared as bytes, because the floats must survive the encoding bit for bit and not just
    // nearly.
    EXPECT_EQ(memcmp(&back.pos, &local.pos, sizeof(local.pos)), 0);
    EXPECT_EQ(memcmp(&back.orientation, &local.orientation, sizeof(local.orientation)), 0);
    EXPECT_EQ(back.player_id, 7);
    EXPECT_EQ(back.tool, 2);
    EXPECT_EQ(back.input_keys, 0x15);
    EXPECT_EQ(back.weapon_input, 1);
    EXPECT_FALSE(recording_decode_local(bytes, sizeof(bytes) - 1, &back));
}

TEST(Recording, SummaryCountsPlayersKillsCapturesAndChat) {
    std::vector<uint8_t> file, raw;
    RecordingHeader h = test_header();
    // With no map in the header, the summary has to take the name from the map start message.
    h.map = "";
    h.title = "Quote \" and \\ slash";
    recording_write_header(h, &file);
    // Puts the packet id in front of the payload, as a message is recorded. The write calls in the
    // argument lists fill b and return its length before add copies it, so one buffer serves all
    // the packets.
    auto add = [&](uint32_t ms, const uint8_t* payload, size_t n, int id) {
        std::vector<uint8_t> m(n + 1);
        m[0] = (uint8_t)id;
        std::copy(payload, payload + n, m.begin() + 1);
        recording_append_record(&raw, ms, RECORD_MESSAGE, m.data(), m.size());
    };
    uint8_t b[512];
    PacketMapStart start{};
    start.map_size = 100;
    start.newer = true;
    start.crc32 = 1;
    snprintf(start.map_name, sizeof(start.map_name), "hallway");
    add(0, b, write_PacketMapStart(&start, b, sizeof(b)), PACKET_MAP_START);
    // A name that comes back must be listed once, at the place where it first appeared.
    for (const char* name : {"Bot Ada", "Bot Bea", "Bot Ada"}) {
        PacketCreatePlayer c{};
        snprintf(c.name, sizeof(c.name), "%s", name);
        add(100, b, write_PacketCreatePlayer(&c, b, sizeof(b)), PACKET_CREATE_PLAYER);
    }
    PacketExistingPlayer e{};
    snprintf(e.name, sizeof(e.name), "Cid");
    add(200, b, write_PacketExistingPlayer(&e, b, sizeof(b)), PACKET_EXISTING_PLAYER);
    PacketKillAction k{1, 2, 0, 5};
    add(300, b, write_PacketKillAction(&k, b, sizeof(b)), PACKET_KILL_ACTION);
    k.kill_type = 9; // not a kill the game knows
    add(300, b, write_PacketKillAction(&k, b, sizeof(b)), PACKET_KILL_ACTION);
    PacketIntelCapture ic{1, 0};
    add(400, b, write_PacketIntelCapture(&ic, b, sizeof(b)), PACKET_INTEL_CAPTURE);
    PacketChatMessage chat{1, 0, "hello"};
    add(500, b, write_PacketChatMessage(&chat, b, sizeof(b)), PACKET_CHAT_MESSAGE);
    chat.chat_type = 2; // a server notice is no chat line of a player
    add(510, b, write_PacketChatMessage(&chat, b, sizeof(b)), PACKET_CHAT_MESSAGE);
    uint8_t local[RECORDING_LOCAL_SIZE] = {};
    // The last record is a local one at 12345 ms. It sets the duration of 12.345 s, although the
    // last message came at 510 ms, but it is not counted as a message.
    recording_append_record(&raw, 12345, RECORD_LOCAL, local, sizeof(local));
    recording_append_block(&file, raw);

    Recording r;
    std::string error;
    ASSERT_TRUE(recording_parse(file.data(), file.size(), &r, &error));
    RecordingSummary s = recording_summarise(r);
    EXPECT_EQ(s.map, "hallway");
    // One map start, three created players, one existing player, two kills, one capture and two
    // chats. The unknown kill and the server notice count as messages though they are left out of
    // their own totals.
    EXPECT_EQ(s.messages, 10u);
    EXPECT_EQ(s.players, (std::vector<std::string>{"Bot Ada", "Bot Bea", "Cid"}));
    EXPECT_EQ(s.kills, 1);
    EXPECT_EQ(s.captures, 1);
    EXPECT_EQ(s.chat, 1);
    EXPECT_DOUBLE_EQ(s.duration, 12.345);
    // The exact text fixes the order of the keys, the escaping of the quote and backslash in the
    // title, the start time in UTC and the duration cut to one decimal.
    EXPECT_EQ(recording_info_json(r, s),
              "{\"format\": 1, \"server\": \"Quote \\\" and \\\\ slash\", \"address\": "
              "\"vsk://127.0.0.1:32887\", \"map\": \"hallway\", \"started\": \"2027-01-04T10:31:07Z\", "
              "\"duration\": 12.3, \"messages\": 10, \"players\": [\"Bot Ada\", \"Bot Bea\", \"Cid\"], "
              "\"kills\": 1, \"captures\": 1, \"chat\": 1}");
}

} // namespace
