// A recording from anyone: the reader and then playback through the client's handlers, the
// clock run to the middle and a seek to the end. Small caps keep each input quick; a crash, a
// read past a buffer or undefined behaviour is a finding. An input whose first byte is odd is
// the raw records of one block, which the target compresses and checksums itself, so that
// mutations reach the records and the handlers rather than dying at the block's checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/replay_helpers.h"
#include "net/recording.h"
#include "net/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    replay_helpers::start_playback_world();
    RecordingLimits limits;
    limits.record = 64 << 10;
    limits.block = 1 << 20;
    limits.total = 4 << 20;
    std::vector<uint8_t> image;
    if (size > 0 && (data[0] & 1)) {
        RecordingHeader header;
        recording_write_header(header, &image);
        recording_append_block(&image, std::vector<uint8_t>(data + 1, data + size));
        data = image.data();
        size = image.size();
    }
    Recording r;
    std::string error;
    if (!recording_parse(data, size, &r, &error, limits))
        return 0;
    recording_summarise(r);
    replay_marks(r);
    replay_begin(std::move(r));
    // Half by the clock, the rest by a seek; a seek back would only replay the same records.
    replay_service(0);
    replay_service(replay_length() / 2);
    replay_seek(replay_length());
    replay_state_text();
    replay_close();
    replay_helpers::drain_edit_queues();
    return 0;
}
