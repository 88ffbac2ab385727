// The version body: the newest client version as text.
#include "fuzz_support.h"
#include "net/serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBlock body(data, size);
    const bool differs = version_differs((const char*)body.bytes, body.size);
    // Only our own version, give or take a byte-order mark and trailing white space, is the same.
    const size_t own = strlen(GAME_VERSION);
    if (!differs)
        FUZZ_REQUIRE(size >= own && memmem(data, size, GAME_VERSION, own) != nullptr);
    return 0;
}
