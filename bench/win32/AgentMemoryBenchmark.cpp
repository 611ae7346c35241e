// The agent's memory while it scans one large content file: for each body
// size (1 MiB, then 1 GiB by default), a fresh dlp-agent.exe with the default
// policy in a process of its own (its own content folder, decisions file and
// log), one scan client connected as the component connects
// (connectWithConfiguration on the fixed connector pipe), one HTTP-DATA
// content of a form POST whose body is written in 64 KiB chunks as it is
// made (the body is never whole in this process either), then openSession,
// scan and closeSession. One valid card number sits near the end of the body,
// so the scan must read to the end to block it: every scan must come back as
// action 1 with error code 0 and a decision of the card rule, or the
// benchmark fails.
//
// The agent's figures come from GetProcessMemoryInfo on its process handle
// after connecting (idle) and after the scan (peak): working set and private
// bytes (PagefileUsage), each with its peak. Wine takes the working set and
// its peak from the Linux process's /proc/<pid>/status (VmRSS, VmHWM), a
// real peak, but reports the current anonymous memory (RssAnon + VmSwap) as
// both the private bytes and their peak. So a thread samples the agent's
// private bytes every 2 ms while the scan runs and the table's private peak
// is the larger of that sampled maximum and PeakPagefileUsage (on Windows the
// latter is a real peak). When the benchmark finds the agent's Linux process
// it also reads its /proc/<pid>/status through drive Z: and prints VmHWM next
// to the Windows figures, as a check of them.
//
// The agent uses the fixed pipe names, so no other agent may serve them: the
// benchmark refuses to start when one does. The agent is ended by its own
// process handle, on every path.
//
// With --zip the body is a zip upload instead (PUT application/zip), made as
// it is sent: the same deflated 1 MiB text entry over and over, then a
// small entry with the card; the agent's policy is the default one with the
// cap on decoded bytes lifted, so that the whole zip is read, and the
// decision must name the card's entry (big.zip/card.txt).
//
//   agent_memory_benchmark [--zip] [BODY_BYTES ...]

#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/EngineScanner.h"
#include "bench/win32/BenchClock.h"
#include "bench/win32/PrivateBytesSampler.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/engine/support/ZipBuilder.h"
#include "tests/support/ChildProcess.h"
#include "util/ScopedHandle.h"

namespace {

constexpr DWORD kStartWaitMs = 30000;  // only a hang reaches it
constexpr size_t kChunkBytes = 64 * 1024;
constexpr const wchar_t* kConnectorPipe = L"\\\\.\\pipe\\DLPFFConnectorPipe_1";
constexpr const wchar_t* kLogPipe = L"\\\\.\\pipe\\IPCLogServer";
constexpr const char* kCard = "&card=4111+1111+1111+1111";

struct Failure {
    std::string what;
};

std::wstring programDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

bool pipeServed(const wchar_t* path) {
    return WaitNamedPipeW(path, 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::string readFile(const std::wstring& path, size_t limit) {
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    std::string text;
    if (!file.isValid()) {
        return text;
    }
    char buffer[4096];
    DWORD got = 0;
    while (text.size() < limit && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        text.append(buffer, got);
    }
    return text;
}

// The Linux processes of this machine, as drive Z: shows /proc.
std::set<unsigned long> unixProcesses() {
    std::set<unsigned long> out;
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &data);
    if (search == INVALID_HANDLE_VALUE) {
        return out;
    }
    do {
        wchar_t* end = nullptr;
        const unsigned long pid = std::wcstoul(data.cFileName, &end, 10);
        if (end != data.cFileName && *end == L'\0') {
            out.insert(pid);
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return out;
}

std::string procFile(unsigned long pid, const char* name) {
    return readFile(
        L"Z:\\proc\\" + std::to_wstring(pid) + L"\\" + std::wstring(name, name + std::strlen(name)),
        1 << 16);
}

std::string environmentValue(const std::string& block, const std::string& name) {
    const std::string key = name + "=";
    size_t at = 0;
    while (at < block.size()) {
        const size_t end = block.find('\0', at);
        const std::string entry =
            block.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.compare(0, key.size(), key) == 0) {
            return entry.substr(key.size());
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return {};
}

// Kibibytes of one "Name:   123 kB" line of /proc/<pid>/status; -1 without it.
double statusKiB(const std::string& status, const char* name) {
    const std::string key = std::string(name) + ":";
    const size_t at = status.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtod(status.c_str() + at + key.size(), nullptr);
}

struct Figures {
    double workingSet = 0;
    double peakWorkingSet = 0;
    double privateBytes = 0;
    double peakPrivateBytes = 0;
    // From /proc; -1 when the agent's Linux process is not known.
    double vmHwm = -1;
    double vmRss = -1;
    double rssAnon = -1;
};

constexpr double kMiB = 1048576.0;

// dlp-agent.exe in the foreground with the default policy and its files in
// `folder`; ended by its own handle when this goes.
class AgentChild {
  public:
    // `policy`: a policy file to run instead of the default policy, if any.
    AgentChild(const std::wstring& folder, const std::wstring& policy) {
        const std::set<unsigned long> before = unixProcesses();
        std::wstring commandLine = L"\"" + programDirectory() +
                                   L"\\dlp-agent.exe\" --content-dir \"" + folder +
                                   L"\\content\" --decisions \"" + folder +
                                   L"\\decisions.jsonl\" --log \"" + folder + L"\\agent.log\"";
        if (!policy.empty()) {
            commandLine += L" --policy \"" + policy + L"\"";
        }
        quarl_test::ChildProcess child =
            quarl_test::ChildProcess::start(commandLine, folder + L"\\output.txt");
        if (!child.handle.isValid()) {
            throw Failure{"dlp-agent.exe could not be started (error " +
                          std::to_string(child.error) + ")"};
        }
        process_ = std::move(child.handle);
        try {
            waitUntilServing(folder);
        } catch (...) {
            stop();  // no destructor runs for an object whose constructor threw
            throw;
        }
        findUnixProcess(before);
    }
    AgentChild(const AgentChild&) = delete;
    AgentChild& operator=(const AgentChild&) = delete;
    ~AgentChild() { stop(); }

    void stop() {
        if (process_.isValid()) {
            TerminateProcess(process_.get(), 0);
            WaitForSingleObject(process_.get(), kStartWaitMs);
            process_.reset();
        }
    }

    unsigned long unixPid() const { return unixPid_; }

    // The agent's process handle, for the private-bytes sampler.
    HANDLE process() const { return process_.get(); }

    Figures figures() const {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(process_.get(), &counters, sizeof counters)) {
            throw Failure{"GetProcessMemoryInfo on the agent failed (error " +
                          std::to_string(GetLastError()) + ")"};
        }
        Figures out;
        out.workingSet = counters.WorkingSetSize / kMiB;
        out.peakWorkingSet = counters.PeakWorkingSetSize / kMiB;
        out.privateBytes = counters.PagefileUsage / kMiB;
        out.peakPrivateBytes = counters.PeakPagefileUsage / kMiB;
        if (unixPid_ != 0) {
            const std::string status = procFile(unixPid_, "status");
            out.vmHwm = statusKiB(status, "VmHWM") / 1024;
            out.vmRss = statusKiB(status, "VmRSS") / 1024;
            out.rssAnon = statusKiB(status, "RssAnon") / 1024;
        }
        return out;
    }

  private:
    void waitUntilServing(const std::wstring& folder) {
        const double end = quarl_bench::nowMs() + kStartWaitMs;
        while (!(pipeServed(kConnectorPipe) && pipeServed(kLogPipe))) {
            if (WaitForSingleObject(process_.get(), 10) != WAIT_TIMEOUT) {
                throw Failure{"dlp-agent.exe ended before it served its pipes: " +
                              readFile(folder + L"\\output.txt", 4096)};
            }
            if (quarl_bench::nowMs() > end) {
                throw Failure{"dlp-agent.exe did not serve its pipes within 30 s"};
            }
        }
    }

    // The agent's Linux process: the one new process since `before` that
    // runs dlp-agent.exe in this Wine prefix; none unless exactly one does.
    void findUnixProcess(const std::set<unsigned long>& before) {
        const std::string prefix =
            environmentValue(readFile(L"Z:\\proc\\self\\environ", 1 << 20), "WINEPREFIX");
        std::vector<unsigned long> found;
        for (const unsigned long pid : unixProcesses()) {
            if (before.count(pid) != 0) {
                continue;
            }
            const std::string command = procFile(pid, "cmdline");
            if (command.find("dlp-agent.exe") == std::string::npos) {
                continue;
            }
            if (environmentValue(procFile(pid, "environ"), "WINEPREFIX") == prefix) {
                found.push_back(pid);
            }
        }
        unixPid_ = found.size() == 1 ? found[0] : 0;
    }

    quarl_util::ScopedHandle process_;
    unsigned long unixPid_ = 0;
};

// Where the planted field starts in a body of `bodyBytes`: it ends 1 KiB
// before the body's end, or at the end of a short body.
uint64_t cardFieldAt(uint64_t bodyBytes) {
    const uint64_t length = std::strlen(kCard);
    return bodyBytes > length + 1024 ? bodyBytes - length - 1024 : bodyBytes - length;
}

// The body offset of the card number itself, after "&card=".
uint64_t cardOffset(uint64_t bodyBytes) {
    return cardFieldAt(bodyBytes) + 6;
}

// The HTTP-DATA content of a form POST: its head, then `bodyBytes` of
// url-encoded fields made chunk by chunk, the card number planted so that it
// ends 1 KiB before the body's end (or at its end for a short body).
void writeFormPost(quarl_dlp::DLPContent& content, uint64_t bodyBytes) {
    const std::string head =
        "POST /pay HTTP/1.1\r\nHost: shop.test\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(bodyBytes) + "\r\n\r\n";
    content.write(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    const uint64_t cardLength = std::strlen(kCard);
    const uint64_t cardAt =
        bodyBytes > cardLength + 1024 ? bodyBytes - cardLength - 1024 : bodyBytes - cardLength;
    // Fields of words: "&fNNNNNNNN=lorem+ipsum+dolor+...".
    static const char kWords[] = "lorem+ipsum+dolor+sit+amet+consectetur+adipiscing+elit+";
    std::vector<uint8_t> chunk;
    chunk.reserve(kChunkBytes + 256);
    uint64_t written = 0;
    uint64_t field = 0;
    while (written < bodyBytes) {
        chunk.clear();
        while (chunk.size() < kChunkBytes) {
            char name[24];
            std::snprintf(name, sizeof name, "%sf%08llu=", field == 0 ? "" : "&",
                          static_cast<unsigned long long>(field));
            ++field;
            chunk.insert(chunk.end(), name, name + std::strlen(name));
            for (int w = 0; w < 4; ++w) {
                chunk.insert(chunk.end(), kWords, kWords + sizeof kWords - 1);
            }
        }
        const uint64_t end = written + chunk.size();
        // The card replaces the filler where it falls, whole.
        if (cardAt >= written && cardAt < end) {
            const size_t at = static_cast<size_t>(cardAt - written);
            chunk.resize(at);
            chunk.insert(chunk.end(), kCard, kCard + cardLength);
        }
        size_t take = chunk.size();
        if (written + take > bodyBytes) {
            take = static_cast<size_t>(bodyBytes - written);
        }
        content.write(chunk.data(), take);
        written += take;
    }
}

// The local header and data of a zip's one entry (what precedes its
// central directory).
std::string zipEntry(const std::string& name, const std::string& text) {
    const std::string zip = quarl_agent_test::ZipBuilder().add(name, text).finish();
    uint32_t directoryAt = 0;
    for (int k = 3; k >= 0; --k) {
        directoryAt = directoryAt << 8 | static_cast<uint8_t>(zip[zip.size() - 6 + k]);
    }
    return zip.substr(0, directoryAt);
}

// The HTTP-DATA content of a zip upload of about `bodyBytes`: the same
// deflated entry of 1 MiB of text over and over, then the card's entry and
// the end of an empty central directory. Returns the body's size.
uint64_t writeZipPut(quarl_dlp::DLPContent& content, uint64_t bodyBytes) {
    // Words of random letters: text that deflates about as well as prose.
    std::string text;
    uint32_t x = 20270102;
    while (text.size() < (1u << 20)) {
        for (uint32_t n = 2 + x % 8; n > 0; --n) {
            x = x * 1103515245 + 12345;
            text += static_cast<char>('a' + (x >> 16) % 26);
        }
        text += (x >> 8) % 12 == 0 ? '\n' : ' ';
    }
    const std::string filler = zipEntry("filler.txt", text);
    const std::string card = zipEntry("card.txt", "card 4111 1111 1111 1111\n");
    const std::string end("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    const uint64_t rest = card.size() + end.size();
    const uint64_t fillers = bodyBytes > rest ? (bodyBytes - rest) / filler.size() : 0;
    const uint64_t size = fillers * filler.size() + rest;
    const std::string head =
        "PUT /upload/big.zip HTTP/1.1\r\nHost: files.test\r\n"
        "Content-Type: application/zip\r\nContent-Length: " +
        std::to_string(size) + "\r\n\r\n";
    const auto put = [&content](const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
            content.write(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                          std::min(kChunkBytes, bytes.size() - at));
        }
    };
    put(head);
    for (uint64_t k = 0; k < fillers; ++k) {
        put(filler);
    }
    put(card);
    put(end);
    return size;
}

struct Result {
    Figures idle;
    Figures after;
    double sampledPrivatePeak = 0;
    long samples = 0;
    double scanMs = 0;
    unsigned long unixPid = 0;
};

Result measure(uint64_t bodyBytes, int run, bool zip) {
    if (pipeServed(kConnectorPipe) || pipeServed(kLogPipe)) {
        throw Failure{
            "another agent serves \\\\.\\pipe\\DLPFFConnectorPipe_1 or \\\\.\\pipe\\IPCLogServer;"
            " stop it first (this benchmark starts dlp-agent.exe on those fixed names)"};
    }
    // The run's own folder, removed with what is left in it at the end.
    const quarl_test::TempTree folder((L"bench-memory-" + std::to_wstring(run)).c_str());
    const std::wstring content = folder.makeDirectory(L"content");
    if (GetFileAttributesW(content.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw Failure{"cannot create " + quarl_test::narrow(content)};
    }
    Result result;
    std::wstring policy;
    if (zip) {
        std::string text = quarl_agent::EngineScanner::defaultPolicyText();
        const std::string cap = "max_inflated_bytes = 67108864";
        text.replace(text.find(cap), cap.size(), "max_inflated_bytes = 1099511627776");
        policy = folder.path(L"policy.toml");
        FILE* f = _wfopen(policy.c_str(), L"wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            throw Failure{"cannot write " + quarl_test::narrow(policy)};
        }
        std::fclose(f);
    }
    {
        AgentChild agent(folder.root(), policy);
        result.unixPid = agent.unixPid();
        quarl_dlp::DLPFFClient client;
        std::wstring install;
        client.connectWithConfiguration(install);
        result.idle = agent.figures();

        const std::wstring session = client.openSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
        content->open();
        if (zip) {
            bodyBytes = writeZipPut(*content, bodyBytes);
        } else {
            writeFormPost(*content, bodyBytes);
        }
        content->close(true);
        quarl_bench::PrivateBytesSampler sampler(agent.process());
        const double start = quarl_bench::nowMs();
        const quarl_dlp::ScanVerdict verdict =
            client.scan(session, *content,
                        zip ? L"https://files.test/upload/big.zip" : L"https://shop.test/pay");
        result.scanMs = quarl_bench::nowMs() - start;
        sampler.stop();
        result.sampledPrivatePeak = sampler.largestBytes() / kMiB;
        result.samples = sampler.samples();
        client.closeSession(session);
        result.after = agent.figures();
        result.after.peakPrivateBytes =
            std::max(result.after.peakPrivateBytes, result.sampledPrivatePeak);
        client.disconnect();
        agent.stop();
        const std::string decisions = readFile(folder.path(L"decisions.jsonl"), 1 << 20);
        if (verdict.action != quarl_dlp::ScanVerdict::kBlockAction || verdict.errorCode != 0) {
            throw Failure{"the scan of " + std::to_string(bodyBytes) +
                          " bytes came back as action " + std::to_string(verdict.action) +
                          ", error code " + std::to_string(verdict.errorCode) +
                          " (expected action 1, error 0): " + decisions};
        }
        if (decisions.find("\"verdict\":\"block\"") == std::string::npos ||
            decisions.find("\"id\":\"payment-cards\"") == std::string::npos) {
            throw Failure{"the decision is not the card rule's block: " + decisions};
        }
        // The card must have been found where it was planted, in a body seen whole.
        const std::string expected =
            zip ? "\"path\":\"big.zip/card.txt\",\"offset\":5,\"length\":19"
                : "\"offset\":" + std::to_string(cardOffset(bodyBytes)) + ",\"length\":19";
        const std::string whole =
            zip ? "\"notes\":[]" : "\"bodyBytes\":" + std::to_string(bodyBytes) + ",";
        if (decisions.find(expected) == std::string::npos ||
            decisions.find(whole) == std::string::npos) {
            throw Failure{"the decision does not show the card at its place (" + expected +
                          ") in a body of " + std::to_string(bodyBytes) + " bytes: " + decisions};
        }
        if (!folder.entries(L"content").empty()) {
            throw Failure{"the agent left the content file behind"};
        }
    }
    return result;
}

void printRow(const char* what, double workingSet, double privateBytes, double hwm) {
    if (hwm >= 0) {
        std::printf("| %-26s | %10.2f | %10.2f | %10.2f |\n", what, workingSet, privateBytes, hwm);
    } else {
        std::printf("| %-26s | %10.2f | %10.2f | %10s |\n", what, workingSet, privateBytes, "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> sizes;
    const bool zip = argc > 1 && std::strcmp(argv[1], "--zip") == 0;
    for (int i = zip ? 2 : 1; i < argc; ++i) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || value < 64) {
            std::fprintf(stderr,
                         "agent_memory_benchmark: body sizes are byte counts of at least 64"
                         " (got \"%s\")\n",
                         argv[i]);
            return 2;
        }
        sizes.push_back(value);
    }
    if (sizes.empty()) {
        sizes = {1ull << 20, 1ull << 30};
    }
    try {
        std::vector<Result> results;
        for (size_t i = 0; i < sizes.size(); ++i) {
            results.push_back(measure(sizes[i], static_cast<int>(i), zip));
        }
        std::printf(zip ? "dlp-agent.exe, default policy without its decoded-bytes cap, one zip "
                          "upload per fresh agent; MiB\n"
                        : "dlp-agent.exe, default policy, one form POST per fresh agent; MiB\n");
        std::printf(
            "(GetProcessMemoryInfo on the agent; VmHWM: /proc/<pid>/status of its Linux "
            "process)\n\n");
        std::printf("| %-26s | %10s | %10s | %10s |\n", "agent", "working set", "private", "VmHWM");
        std::printf("|----------------------------|------------|------------|------------|\n");
        for (size_t i = 0; i < sizes.size(); ++i) {
            const Result& r = results[i];
            const std::string body = std::to_string(sizes[i]) + " B";
            printRow(("idle, before " + body).c_str(), r.idle.workingSet, r.idle.privateBytes,
                     r.idle.vmHwm);
            printRow(("peak after " + body).c_str(), r.after.peakWorkingSet,
                     r.after.peakPrivateBytes, r.after.vmHwm);
            printRow(("now after " + body).c_str(), r.after.workingSet, r.after.privateBytes,
                     r.after.vmRss);
        }
        std::printf("\n");
        for (size_t i = 0; i < sizes.size(); ++i) {
            const Result& r = results[i];
            std::printf(
                "%llu B: scan %.0f ms (%.1f MiB/s); rise over idle: working set %.2f MiB, "
                "private %.2f MiB",
                static_cast<unsigned long long>(sizes[i]), r.scanMs,
                sizes[i] / kMiB / (r.scanMs / 1000), r.after.peakWorkingSet - r.idle.workingSet,
                r.after.peakPrivateBytes - r.idle.privateBytes);
            if (r.after.vmHwm >= 0) {
                std::printf(", VmHWM %.2f MiB (RssAnon now %.2f MiB; Linux pid %lu)",
                            r.after.vmHwm - r.idle.vmHwm, r.after.rssAnon, r.unixPid);
            }
            std::printf("; %ld samples of the private bytes during the scan\n", r.samples);
        }
        if (sizes.size() >= 2) {
            const Result& first = results.front();
            const Result& last = results.back();
            std::printf(
                "peak after the last body over the first's: working set %+.2f MiB, "
                "private %+.2f MiB",
                last.after.peakWorkingSet - first.after.peakWorkingSet,
                last.after.peakPrivateBytes - first.after.peakPrivateBytes);
            if (last.after.vmHwm >= 0 && first.after.vmHwm >= 0) {
                std::printf(", VmHWM %+.2f MiB", last.after.vmHwm - first.after.vmHwm);
            }
            std::printf("\n");
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "agent_memory_benchmark: FAILED: %s\n", failure.what.c_str());
        return 1;
    } catch (const quarl_dlp::DLPException& e) {
        std::fprintf(stderr, "agent_memory_benchmark: FAILED: scan client: %s\n",
                     quarl_test::narrow(e.getMessage()).c_str());
        return 1;
    }
    return 0;
}
