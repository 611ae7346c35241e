// The browsers' Content Analysis round trip against the agent's server (in
// process, its own pipe name, the built-in default policy): 1 KiB of pasted
// text, and a 1 MiB file that the agent opens as the client and scans, each
// against a bare message-pipe ping-pong of the same size through the same
// pipe layer (PipeServer, 4096-byte buffers, message mode, a short answer),
// measured in the same run. Then requests per second with 8 clients at once
// against one client and against the bare ping-pong with 8 clients. Every figure is printed run by
// run with its ratio. Runs under Wine.
//
//   content_analysis_benchmark [ROUND_TRIPS] [RUNS]

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/DecisionLog.h"
#include "agent/EngineScanner.h"
#include "agent/contentanalysis/ContentAnalysisServer.h"
#include "bench/win32/BenchClock.h"
#include "ipc/PipeFrameReader.h"
#include "ipc/PipeServer.h"
#include "tests/agent/contentanalysis/BrowserPipeClient.h"

namespace {

using quarl_bench::nowNs;
using quarl_test::BrowserPipeClient;
namespace sdk = content_analysis::sdk;

// The bare baseline: answers every whole message with a 16-byte one.
class PingPongServer {
  public:
    explicit PingPongServer(std::wstring path)
        : server_(std::move(path), PIPE_UNLIMITED_INSTANCES, PipeServer::currentUserSecurity(),
                  quarl_agent::ContentAnalysisServer::kPipeBufferBytes) {}
    bool start() {
        if (server_.listen() != PipeStatus::Success) {
            return false;
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
        return true;
    }
    ~PingPongServer() {
        server_.stop();
        acceptor_.join();
        for (auto& c : connections_) {
            c->disconnect();
        }
        for (auto& t : readers_) {
            t.join();
        }
    }

  private:
    void acceptLoop() {
        for (;;) {
            std::unique_ptr<ServerPipeConnection> pipe;
            if (server_.accept(pipe) != PipeStatus::Success) {
                return;
            }
            ServerPipeConnection* raw = pipe.get();
            connections_.push_back(std::move(pipe));
            readers_.emplace_back([raw] {
                PipeFrameReader::Frame frame;
                const uint8_t answer[16] = {};
                while (PipeFrameReader::read(*raw, frame, 64 << 20,
                                             PipeFrameReader::Framing::kPlain) ==
                       PipeStatus::Success) {
                    if (raw->writeBytes(answer, sizeof answer, 5000) != PipeStatus::Success) {
                        return;
                    }
                }
            });
        }
    }

    PipeServer server_;
    std::thread acceptor_;
    std::vector<std::unique_ptr<ServerPipeConnection>> connections_;  // accept thread only
    std::vector<std::thread> readers_;
};

// Microseconds per round trip of `message` on `client`.
double microsPerTrip(BrowserPipeClient& client, const std::string& message, int trips) {
    sdk::AgentToChrome reply;
    const double start = nowNs();
    for (int k = 0; k < trips; ++k) {
        if (client.sendBytes(message) != PipeStatus::Success) {
            std::abort();
        }
        const PipeStatus status = client.receive(reply);
        if (status != PipeStatus::Success && status != PipeStatus::Failure) {
            std::abort();  // Failure: the baseline's answer is no AgentToChrome
        }
    }
    return (nowNs() - start) / 1e3 / trips;
}

double requestsPerSecond(const std::wstring& path, const std::string& message, size_t clients,
                         int trips) {
    std::vector<std::unique_ptr<BrowserPipeClient>> connected;
    for (size_t k = 0; k < clients; ++k) {
        connected.push_back(std::make_unique<BrowserPipeClient>());
        if (connected.back()->connect(path) != PipeStatus::Success) {
            std::abort();
        }
    }
    const int each = trips / static_cast<int>(clients) + 1;
    const double start = nowNs();
    std::vector<std::thread> threads;
    for (auto& c : connected) {
        threads.emplace_back([&, client = c.get()] { microsPerTrip(*client, message, each); });
    }
    for (auto& t : threads) {
        t.join();
    }
    return static_cast<double>(each) * static_cast<double>(clients) / ((nowNs() - start) / 1e9);
}

std::string pasteMessage(size_t bytes) {
    return BrowserPipeClient::pasteRequest("bench", std::string(bytes, 'a')).SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring caPath = L"\\\\.\\pipe\\quarl-bench-ca-" + id;
    const std::wstring pingPath = L"\\\\.\\pipe\\quarl-bench-ping-" + id;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"quarl-bench-ca-" + id + L".txt";
    {
        const std::string body(1 << 20, 'a');
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
        CloseHandle(h);
    }

    quarl_agent::EngineScanner scanner(quarl_agent::EngineScanner::loadDefault());
    quarl_agent::DecisionLog decisions;  // no file: nothing written
    quarl_agent::AgentLog log;
    quarl_agent::ContentAnalysisServer::Settings settings;
    settings.pipePath = caPath;
    settings.security = PipeServer::currentUserSecurity();
    settings.scanWorkers = quarl_agent::ContentAnalysisServer::kDefaultScanWorkers;
    quarl_agent::ContentAnalysisServer server(settings, scanner, decisions, log);
    PingPongServer ping(pingPath);
    std::wstring error;
    if (!server.start(error) || !ping.start()) {
        std::fwprintf(stderr, L"servers did not start: %ls\n", error.c_str());
        return 1;
    }
    BrowserPipeClient ca;
    BrowserPipeClient bare;
    if (ca.connect(caPath) != PipeStatus::Success ||
        bare.connect(pingPath) != PipeStatus::Success) {
        return 1;
    }
    sdk::ChromeToAgent fileRequest;
    fileRequest.mutable_request()->set_request_token("bench-file");
    fileRequest.mutable_request()->set_analysis_connector(sdk::FILE_ATTACHED);
    std::string narrowPath(file.begin(), file.end());
    fileRequest.mutable_request()->set_file_path(narrowPath);
    const std::string kib = pasteMessage(1024);
    const std::string fileMessage = fileRequest.SerializeAsString();
    const std::string mib(1 << 20, 'a');

    std::printf("round trips per figure: %d (1 MiB: %d)\n", trips, trips / 20);
    for (int run = 1; run <= runs; ++run) {
        const double caKib = microsPerTrip(ca, kib, trips);
        const double bareKib = microsPerTrip(bare, std::string(kib.size(), 'a'), trips);
        const double caFile = microsPerTrip(ca, fileMessage, trips / 20);
        const double bareMib = microsPerTrip(bare, mib, trips / 20);
        std::printf(
            "run %d: 1 KiB text %8.1f us vs ping-pong %8.1f us (x%.2f); 1 MiB file %9.1f us vs "
            "ping-pong %9.1f us (x%.2f)\n",
            run, caKib, bareKib, caKib / bareKib, caFile, bareMib, caFile / bareMib);
    }
    // The bare ping-pong with 8 clients shows what the pipe layer itself (under
    // Wine: its one wineserver) allows.
    for (int run = 1; run <= runs; ++run) {
        const double one = requestsPerSecond(caPath, kib, 1, trips);
        const double eight = requestsPerSecond(caPath, kib, 8, trips);
        const double bareEight =
            requestsPerSecond(pingPath, std::string(kib.size(), 'a'), 8, trips);
        std::printf(
            "run %d: 1 KiB text, 1 client %8.0f req/s, 8 clients %8.0f req/s (x%.2f of one; "
            "bare ping-pong 8 clients %8.0f req/s, x%.2f of it)\n",
            run, one, eight, eight / one, bareEight, eight / bareEight);
    }
    server.stop();
    DeleteFileW(file.c_str());
    return 0;
}
