// The forwarder in process, with no collector listening: decisions past the
// spool's limit are dropped oldest first with the loss counted and logged,
// and a stop ends a back-off wait at once instead of after it.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "AgentTestSupport.h"
#include "agent/AgentLog.h"
#include "agent/forward/SyslogForwarder.h"

namespace {

using quarl_agent::AgentLog;
using quarl_agent::SyslogForwarder;
using quarl_test::TempTree;

// A loopback port nothing listens on: bound, then closed.
uint16_t closedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    WSACleanup();
    return ntohs(address.sin_port);
}

std::string readFile(const std::wstring& path) {
    std::ifstream in(quarl_test::narrow(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(SyslogForwarderTest, LossPastTheSpoolLimitIsCountedAndLoggedAndStopEndsTheBackOff) {
    TempTree tree(L"forwarder");
    const std::wstring logPath = tree.path(L"agent.log");
    AgentLog log;
    ASSERT_TRUE(log.open(logPath));
    SyslogForwarder::Settings settings;
    settings.target.host = "127.0.0.1";
    settings.target.port = closedPort();
    settings.spoolDirectory = tree.path(L"spool");
    settings.spoolLimitBytes = 16 * 1024;  // 4 KiB segments
    settings.initialBackoffMs = 60000;     // a stop must not wait for it
    settings.hostName = "test-host";
    SyslogForwarder forwarder(settings, log);
    std::wstring error;
    ASSERT_TRUE(forwarder.start(error)) << quarl_test::narrow(error);

    const std::string line = "{\"verdict\":\"allow\",\"pad\":\"" + std::string(300, 'x') + "\"}";
    for (int i = 0; i < 200; ++i) {  // about 80 KB for a 16 KiB spool
        forwarder.forward(line, "allow", {});
    }
    const uint64_t dropped = forwarder.droppedFrames();
    EXPECT_GT(dropped, 100u);
    EXPECT_LT(dropped, 200u);  // the newest are kept

    auto stopped = std::async(std::launch::async, [&] { forwarder.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "stop waited for the back-off";

    const std::string text = readFile(logPath);
    EXPECT_NE(text.find("not reachable"), std::string::npos) << text;
    EXPECT_NE(text.find("because the spool reached its size limit (" + std::to_string(dropped) +
                        " dropped since start"),
              std::string::npos)
        << text;
}

}  // namespace
