// Writing one 64 MiB content item through DLPContent (mask a copy, then
// WriteFile; long writes overlap the two) against a bare WriteFile of the same
// bytes to a file of the same kind. Runs under Wine; prints each round's
// milliseconds per item and ratio, then the medians. Marks in a traced
// wineserver's log (TraceMarker) let scripts/bench count the requests of one
// write.
//
//   content_write_benchmark [ROUNDS]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/win32/BenchClock.h"
#include "bench/win32/TraceMarker.h"
#include "dlp/DLPContent.h"
#include "util/ScopedHandle.h"

namespace {

constexpr size_t kItemBytes = 64u << 20;

using quarl_bench::nowMs;

std::wstring tempPath(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"quarl-bench-" + std::to_wstring(GetCurrentProcessId()) + name;
}

double contentWriteMs(const std::vector<uint8_t>& data) {
    const uint8_t key[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x0F, 0x1E, 0x2D};
    quarl_dlp::DLPContent content(L"HTTP-DATA", tempPath(L"-content.tmp"), key, sizeof key);
    content.open();
    const double start = nowMs();
    const quarl_util::ScopedHandle beginMark = quarl_bench::traceMark(L"quarl-bench-content-begin");
    content.write(data.data(), data.size());
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-content-end");
    content.close(true);
    const double elapsed = nowMs() - start;
    content.remove();
    return elapsed;
}

// A bare WriteFile of all the bytes in pieces of `piece` bytes (one call
// when `piece` is the whole item).
double bareWriteMs(const std::vector<uint8_t>& data, size_t piece) {
    const std::wstring path = tempPath(L"-bare.tmp");
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        std::fprintf(stderr, "CreateFileW failed: %lu\n", GetLastError());
        std::exit(1);
    }
    const double start = nowMs();
    for (size_t done = 0; done < data.size(); done += piece) {
        DWORD written = 0;
        const DWORD count = static_cast<DWORD>(std::min(piece, data.size() - done));
        if (!WriteFile(file.get(), data.data() + done, count, &written, nullptr) ||
            written != count) {
            std::fprintf(stderr, "WriteFile failed: %lu\n", GetLastError());
            std::exit(1);
        }
    }
    file.reset();
    const double elapsed = nowMs() - start;
    DeleteFileW(path.c_str());
    return elapsed;
}

// The middle value (the mean of the two middle ones for an even count).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: content_write_benchmark [ROUNDS >= 1]\n");
        return 2;
    }
    std::vector<uint8_t> data(kItemBytes);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    contentWriteMs(data);  // warm up the file system cache
    bareWriteMs(data, data.size());
    // Each round times one of each, back to back, so that both see the same
    // state of the machine; the ratio of a round is its own.
    std::vector<double> content;
    std::vector<double> bare;
    std::vector<double> pieces;  // bare, in the pieces that DLPContent writes
    std::vector<double> ratios;
    std::printf("rounds: %d, item: %u MiB\n", rounds, static_cast<unsigned>(kItemBytes >> 20));
    for (int r = 0; r < rounds; ++r) {
        content.push_back(contentWriteMs(data));
        bare.push_back(bareWriteMs(data, data.size()));
        pieces.push_back(bareWriteMs(data, quarl_dlp::DLPContent::kWriteChunkBytes));
        ratios.push_back(content.back() / bare.back());
        std::printf(
            "round %2d: DLPContent::write + close %7.1f ms, bare WriteFile + close %7.1f ms,"
            " ratio %5.2f\n",
            r + 1, content.back(), bare.back(), ratios.back());
    }
    const double contentMs = median(content);
    const double bareMs = median(bare);
    std::printf("DLPContent::write + close: %8.1f ms per item (%6.0f MiB/s), median\n", contentMs,
                64.0 * 1000.0 / contentMs);
    std::printf("bare WriteFile + close:    %8.1f ms per item (%6.0f MiB/s), median\n", bareMs,
                64.0 * 1000.0 / bareMs);
    std::printf("bare WriteFile, %3u KiB pieces: %5.1f ms per item, median (for comparison)\n",
                static_cast<unsigned>(quarl_dlp::DLPContent::kWriteChunkBytes >> 10),
                median(pieces));
    std::printf("ratio DLPContent / bare:   %8.2f (median of the rounds' ratios)\n",
                median(ratios));
    return 0;
}
