// Addresses as typed into the browser, given on the command line or named by a list ("vsk://"
// and plain host[:port]), and the web addresses the news tiles open.
#include <string>

#include "core/url_open.h"
#include "fuzz_support.h"
#include "net/network.h"
#include "net/ping.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size); // C strings: up to the first NUL
    char host[NETWORK_HOST_LENGTH + 1];
    memset(host, 0x55, sizeof(host));
    int port = -7;
    if (network_parse_address(text.c_str(), host, &port)) {
        FUZZ_REQUIRE(fuzz_terminated(host, sizeof(host)));
        FUZZ_REQUIRE(host[0] != 0);
        FUZZ_REQUIRE(port >= 0 && port <= 65535);
        // What the browser shows as the target parses back to the same server.
        char again[NETWORK_HOST_LENGTH + 1];
        int again_port = 0;
        const std::string shown = "vsk://" + std::string(host) + ":" + std::to_string(port);
        if (strchr(host, '.') && port > 0) {
            FUZZ_REQUIRE(network_parse_address(shown.c_str(), again, &again_port));
            FUZZ_REQUIRE(!strcmp(again, host) && again_port == port);
        }
    }
    uint32_t numeric = 0;
    uint16_t numeric_port = 0;
    if (ping_parse_numeric(text.c_str(), &numeric, &numeric_port))
        FUZZ_REQUIRE(numeric != 0 && numeric_port != 0);
    if (url_open_allowed(text.c_str())) {
        const size_t n = strlen(text.c_str());
        FUZZ_REQUIRE(n <= (size_t)URL_OPEN_MAX);
        FUZZ_REQUIRE(!strncmp(text.c_str(), "http://", 7) || !strncmp(text.c_str(), "https://", 8));
        for (size_t i = 0; i < n; i++)
            FUZZ_REQUIRE((unsigned char)text[i] > 0x20 && text[i] != 0x7F);
    }
    return 0;
}
