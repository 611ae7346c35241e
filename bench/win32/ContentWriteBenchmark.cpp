// Writing one 64 MiB content item through DLPContent (mask a copy, then
// WriteFile) against a bare WriteFile of the same bytes to a file of the same
// kind. Runs under Wine; prints milliseconds per item and the ratio.
//
//   content_write_benchmark [ROUNDS]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/win32/BenchClock.h"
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
    content.write(data.data(), data.size());
    content.close(true);
    const double elapsed = nowMs() - start;
    content.remove();
    return elapsed;
}

double bareWriteMs(const std::vector<uint8_t>& data) {
    const std::wstring path = tempPath(L"-bare.tmp");
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        std::fprintf(stderr, "CreateFileW failed: %lu\n", GetLastError());
        std::exit(1);
    }
    const double start = nowMs();
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
        std::fprintf(stderr, "WriteFile failed: %lu\n", GetLastError());
        std::exit(1);
    }
    file.reset();
    const double elapsed = nowMs() - start;
    DeleteFileW(path.c_str());
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<uint8_t> data(kItemBytes);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    contentWriteMs(data);  // warm up the file system cache
    bareWriteMs(data);
    double content = 0;
    double bare = 0;
    for (int r = 0; r < rounds; ++r) {
        content += contentWriteMs(data);
        bare += bareWriteMs(data);
    }
    content /= rounds;
    bare /= rounds;
    std::printf("rounds: %d, item: %u MiB\n", rounds, static_cast<unsigned>(kItemBytes >> 20));
    std::printf("DLPContent::write + close: %8.1f ms per item (%6.0f MiB/s)\n", content,
                64.0 * 1000.0 / content);
    std::printf("bare WriteFile + close:    %8.1f ms per item (%6.0f MiB/s)\n", bare,
                64.0 * 1000.0 / bare);
    std::printf("ratio DLPContent / bare:   %8.2f\n", content / bare);
    return 0;
}
