#pragma once
// What both scanners share: the file list, the clock, and the peak memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tagscan {

inline std::vector<std::string> mp3Files(const char* dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".mp3")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Peak resident memory in KiB.
inline long peakKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    if (f)
        std::fclose(f);
    return kib;
}

// Runs `read` over every file `rounds` times; prints the best round's time and the peak memory after the
// first and after the last round (equal figures mean memory stays flat).
template <typename Read>
int run(const char* name, int argc, char** argv, Read read) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [ROUNDS]\n", name);
        return 2;
    }
    const auto files = mp3Files(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 1e100;
    long firstPeak = 0;
    unsigned long check = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& f : files)
            check += read(f);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
        if (r == 0)
            firstPeak = peakKiB();
    }
    std::printf("%s files=%zu best_seconds=%.4f per_file_us=%.2f peak_kib_first=%ld peak_kib_last=%ld check=%lu\n",
                name, files.size(), best, best * 1e6 / double(files.size()), firstPeak, peakKiB(), check);
    return 0;
}

} // namespace tagscan
