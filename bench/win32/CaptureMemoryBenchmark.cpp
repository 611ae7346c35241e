// Peak memory of the capturing process: the capture of a wrapped channel
// (extractAndScan, what AsyncOpen runs first) whose upload body is 1 KiB,
// then one whose body is 100 MiB, each scanned by
// dlp-test-agent in a process of its own (so the agent's reading of the file
// is not counted). The body comes from a stream that makes its bytes as they
// are read, so the only copies are the capture's own. Prints the process's
// peak private bytes and peak working set (GetProcessMemoryInfo) after each
// capture, and the rise. Goal: the 100 MiB capture raises the peak by less
// than 1 MiB. Runs under Wine.
//
// Wine takes the working set's peak from the Linux process (VmHWM, a real
// peak), but fills PeakPagefileUsage with the current anonymous memory
// (RssAnon + VmSwap), the same figure as PagefileUsage: read after a capture
// it shows what is left, not what the capture used on the way. So a
// PrivateBytesSampler reads this process's private bytes every 2 ms on a
// thread of its own, started over for each capture, and the peak private
// bytes printed are the larger of the sampled maximum during the capture and
// PeakPagefileUsage after it (on Windows the latter is the real peak of the
// process's life and never below the sample). Both figures are printed too,
// with the number of samples. A rise shorter than one interval can slip
// between two samples. The one sampler serves both captures and runs from
// before the first figure: under Wine the memory of an ended thread is freed
// only later, so a sampler thread of its own per capture would show about
// 1 MiB more during the second capture whatever its body size.
//
//   capture_memory_benchmark [BIG_BODY_BYTES]

#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FirefoxExtension/src/BrowserServices.h"
#include "FirefoxExtension/src/ClientPool.h"
#include "FirefoxExtension/src/FirefoxDataAnalyzer.h"
#include "FirefoxExtension/src/HTTPChannel.h"
#include "FirefoxExtension/src/WinInetLoader.h"
#include "bench/win32/PrivateBytesSampler.h"
#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/FakeBrowser.h"
#include "tests/e2e/AgentProcess.h"
#include "xpcom/nsISupportsImpl.h"

namespace {

using quarl_test::FakeChannel;

// `size` bytes of a pattern, made as they are read; seekable.
class GeneratedStream final : public nsIInputStream, public nsISeekableStream {
  public:
    NS_DECL_ISUPPORTS

    explicit GeneratedStream(uint64_t size) : size_(size) {}

    NS_IMETHOD Close() override { return NS_OK; }
    NS_IMETHOD Available(uint32_t* count) override {
        *count = static_cast<uint32_t>(size_ - position_);
        return NS_OK;
    }
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override {
        const uint64_t left = size_ - position_;
        const uint32_t n = static_cast<uint32_t>(left < count ? left : count);
        for (uint32_t i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>('a' + (position_ + i) % 26);
        }
        position_ += n;
        *read = n;
        return NS_OK;
    }
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) override {
        *nonBlocking = false;
        return NS_OK;
    }
    NS_IMETHOD Seek(int32_t whence, int64_t offset) override {
        if (whence != NS_SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > size_) {
            return NS_ERROR_INVALID_ARG;
        }
        position_ = static_cast<uint64_t>(offset);
        return NS_OK;
    }
    NS_IMETHOD Tell(int64_t* offset) override {
        *offset = static_cast<int64_t>(position_);
        return NS_OK;
    }
    NS_IMETHOD SetEOF() override { return NS_ERROR_NOT_IMPLEMENTED; }

  private:
    ~GeneratedStream() = default;

    uint64_t size_;
    uint64_t position_ = 0;
};

NS_IMPL_ISUPPORTS(GeneratedStream, nsIInputStream, nsISeekableStream)

constexpr double kMiB = 1048576.0;

// The memory figures of one capture, in MiB.
struct Peak {
    double privateMiB;          // the larger of the two below
    double reportedPrivateMiB;  // PeakPagefileUsage after the capture
    double sampledPrivateMiB;   // the largest private bytes sampled during it
    long samples;
    double workingSetMiB;  // PeakWorkingSetSize after the capture
};

PROCESS_MEMORY_COUNTERS counters() {
    PROCESS_MEMORY_COUNTERS out = {};
    out.cb = sizeof out;
    GetProcessMemoryInfo(GetCurrentProcess(), &out, sizeof out);
    return out;
}

bool captureOnce(const BrowserServices& services, uint64_t bodyBytes) {
    nsCOMPtr<FakeChannel> channel =
        new FakeChannel(quarl_test::makeURI("https://files.test/upload").get(), "PUT");
    channel->headers = {{"Host", "files.test"}, {"Content-Type", "application/octet-stream"}};
    nsCOMPtr<GeneratedStream> body = new GeneratedStream(bodyBytes);
    channel->upload = static_cast<nsIInputStream*>(body.get());
    nsCOMPtr<HTTPChannel> wrapper = new HTTPChannel(services);
    wrapper->initialize(static_cast<nsIHttpChannel*>(channel.get()));
    quarl_dlp::ScanVerdict verdict;
    return wrapper->extractAndScan(&verdict) == CSTATUS_OK;
}

// Captures a body of `bodyBytes` with `sampler` started over for it; sets
// `peak` to the figures of that capture.
bool capture(const BrowserServices& services, uint64_t bodyBytes,
             quarl_bench::PrivateBytesSampler& sampler, Peak* peak) {
    sampler.restart();
    const bool ok = captureOnce(services, bodyBytes);
    const PROCESS_MEMORY_COUNTERS after = counters();
    peak->reportedPrivateMiB = after.PeakPagefileUsage / kMiB;
    peak->sampledPrivateMiB = sampler.largestBytes() / kMiB;
    peak->samples = sampler.samples();
    peak->privateMiB = std::max(peak->reportedPrivateMiB, peak->sampledPrivateMiB);
    peak->workingSetMiB = after.PeakWorkingSetSize / kMiB;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t bigBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100ull << 20;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring tag = L"quarl-bench-memory-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring directory = std::wstring(temp) + tag;
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring record = directory + L"\\record.jsonl";
    std::string narrowDirectory(directory.begin(), directory.end());
    std::string pipe(tag.begin(), tag.end());

    int result = 0;
    {
        AgentProcess agent({"--pipe", pipe, "--content-dir", narrowDirectory, "--skip-content"},
                           record);
        if (!agent.ready()) {
            std::fprintf(stderr, "dlp-test-agent did not start\n");
            return 1;
        }
        Logging::DLPLogger router;
        WinInetLoader loader(router);
        const std::wstring widePipe = tag;
        ClientPool pool([&] { return std::make_unique<quarl_dlp::DLPFFClient>(widePipe); });
        FirefoxDataAnalyzer analyzer(pool, loader, router);
        BrowserServices services;
        services.router = &router;
        services.analyzer = &analyzer;
        services.loader = &loader;

        // One sampler for both captures, so that its own thread counts alike
        // in both and in the figure before them.
        quarl_bench::PrivateBytesSampler sampler(GetCurrentProcess());
        Sleep(20);  // a few samples, so the thread has run before the figure
        const double privateBeforeMiB = counters().PagefileUsage / kMiB;
        Peak afterSmall = {};
        Peak afterBig = {};
        const bool small = capture(services, 1024, sampler, &afterSmall);
        const bool big = capture(services, bigBytes, sampler, &afterBig);
        sampler.stop();
        if (!small || !big) {
            std::fprintf(stderr, "a capture failed\n");
            result = 1;
        }
        std::printf("body sizes: 1024 and %llu bytes\n", static_cast<unsigned long long>(bigBytes));
        std::printf("private bytes before capturing:   %8.2f MiB\n", privateBeforeMiB);
        std::printf("peak private bytes after 1 KiB:   %8.2f MiB\n", afterSmall.privateMiB);
        std::printf("peak private bytes after big:     %8.2f MiB\n", afterBig.privateMiB);
        std::printf("peak working set after 1 KiB:     %8.2f MiB\n", afterSmall.workingSetMiB);
        std::printf("peak working set after big:       %8.2f MiB\n", afterBig.workingSetMiB);
        std::printf("rise of the peak private bytes: %.3f MiB (goal below 1 MiB)\n",
                    afterBig.privateMiB - afterSmall.privateMiB);
        std::printf("rise of the peak working set:   %.3f MiB\n",
                    afterBig.workingSetMiB - afterSmall.workingSetMiB);
        std::printf(
            "private bytes, 1 KiB: sampled max %.2f MiB (%ld samples), PeakPagefileUsage %.2f "
            "MiB\n",
            afterSmall.sampledPrivateMiB, afterSmall.samples, afterSmall.reportedPrivateMiB);
        std::printf(
            "private bytes, big:   sampled max %.2f MiB (%ld samples), PeakPagefileUsage %.2f "
            "MiB\n",
            afterBig.sampledPrivateMiB, afterBig.samples, afterBig.reportedPrivateMiB);
        pool.drain();
        agent.stop();
    }
    // The content files stay with the agent; the benchmark cleans up after it.
    WIN32_FIND_DATAW data;
    uint64_t contentBytes = 0;
    const HANDLE search = FindFirstFileW((directory + L"\\DLP*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                contentBytes +=
                    (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                DeleteFileW((directory + L"\\" + data.cFileName).c_str());
            }
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    DeleteFileW(record.c_str());
    RemoveDirectoryW(directory.c_str());
    std::printf("bytes in the two content files: %llu\n",
                static_cast<unsigned long long>(contentBytes));
    return result;
}
