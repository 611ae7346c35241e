// Writing one 64 MiB content item through DLPContent (mask a copy, then
// WriteFile; long writes overlap the two) against the floor of a bare
// WriteFile of the same bytes to a file of the same kind: in each round the
// bare write is timed in pieces of every size from 64 KiB to 64 MiB (one
// call), and the round's floor is its fastest piece size, since one large
// write is not always the fastest. Runs under Wine; prints each round's
// milliseconds per item and ratio to its floor, then the min and median of
// the ratios. Marks in a traced wineserver's log (TraceMarker) let
// scripts/bench count the requests of one write.
//
//   content_write_benchmark [ROUNDS]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/win32/BenchClock.h"
#include "bench/win32/RoundFigures.h"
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

// The bare writes' piece sizes, 64 KiB to the whole item.
constexpr size_t kPieceBytes[] = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20, kItemBytes};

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
    // Each round times the content write and every floor variant back to
    // back, so that all see the same state of the machine; the ratio of a
    // round is its own.
    quarl_bench::RoundFigures content;
    quarl_bench::RoundFigures floors;
    quarl_bench::RoundFigures ratios;
    std::printf("rounds: %d, item: %u MiB (ms per item)\n", rounds,
                static_cast<unsigned>(kItemBytes >> 20));
    for (int r = 0; r < rounds; ++r) {
        const double contentMs = contentWriteMs(data);
        double floorMs = 0;
        size_t floorPiece = 0;
        std::printf("round %2d: DLPContent::write + close %7.1f ms; bare WriteFile + close:", r + 1,
                    contentMs);
        for (size_t piece : kPieceBytes) {
            const double ms = bareWriteMs(data, piece);
            std::printf(" %u KiB %.1f,", static_cast<unsigned>(piece >> 10), ms);
            if (floorPiece == 0 || ms < floorMs) {
                floorMs = ms;
                floorPiece = piece;
            }
        }
        content.add(contentMs);
        floors.add(floorMs);
        ratios.add(contentMs / floorMs);
        std::printf(" floor %u KiB; ratio %5.2f\n", static_cast<unsigned>(floorPiece >> 10),
                    contentMs / floorMs);
    }
    std::printf("DLPContent::write + close: %8.1f ms per item (%6.0f MiB/s), median\n",
                content.median(), 64.0 * 1000.0 / content.median());
    std::printf("content-write floor:       %8.1f ms per item (%6.0f MiB/s), median\n",
                floors.median(), 64.0 * 1000.0 / floors.median());
    ratios.print("ratio DLPContent / content-write floor");
    return 0;
}
