// Runs the launcher's client file stage (the same library code, same settings) once and prints
// its wall time and the process's peak resident memory, for bench/swf_download.sh.
#include "update/swf_sync.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SWF_URL CLIENT_FILE\n", argv[0]);
        return 2;
    }
    auto http = vorn::make_http_client();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = vorn::check_and_update_swf(*http, {.swf_url = argv[1], .swf_file = argv[2], .headers = {}});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "seconds %.3f peak_kib %ld\n", took.count(), usage.ru_maxrss);
    return ok ? 0 : 1;
}
