#include "FirefoxExtension/src/WinInetLoader.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/dlp/DLPTestSupport.h"

namespace {

using quarl_test::kBesideLibrary;
using quarl_test::kDetourLibrary;
using quarl_test::LogLine;
using quarl_test::messageLine;
using quarl_test::moduleLoaded;
using quarl_test::statusLine;
using quarl_test::testInstallDirectory;

const LogLine kFromSystemDirectory =
    messageLine(0, L"Loaded Wininet dll from the system32 directory");
const LogLine kFromDefaultSearch =
    messageLine(0, L"Loaded Wininet dll using the default path environment list");

class WinInetLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test runs in a process of its own: nothing is loaded yet.
        ASSERT_FALSE(moduleLoaded(L"wininet.dll"));
        ASSERT_FALSE(moduleLoaded(kDetourLibrary));
    }

    Logging::DLPLogger router_;
    quarl_test::RouterRecording recording_{router_};
};

TEST_F(WinInetLoaderTest, LoadsEachLibraryOnceAndAgainAfterAnUnload) {
    WinInetLoader loader(router_);
    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
    ASSERT_TRUE(moduleLoaded(L"wininet.dll"));
    const HMODULE detour = GetModuleHandleW(kDetourLibrary);
    ASSERT_NE(detour, nullptr);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(detour, path, MAX_PATH);
    EXPECT_EQ(std::wstring(path, length), testInstallDirectory() + L"\\" + kDetourLibrary);
    EXPECT_NE(GetProcAddress(detour, "quarlTestLibraryMarker"), nullptr);

    // One FreeLibrary per library unloads both: each was loaded exactly once.
    EXPECT_EQ(loader.unloadNetworkLibraries(), 0u);
    EXPECT_FALSE(moduleLoaded(L"wininet.dll"));
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
    EXPECT_FALSE(loader.systemLibraryLoadedForTesting());
    EXPECT_FALSE(loader.detourLibraryLoadedForTesting());

    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
    EXPECT_TRUE(moduleLoaded(L"wininet.dll"));
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().lines(),
              (std::vector<LogLine>{kFromSystemDirectory, kFromSystemDirectory}));

    EXPECT_EQ(loader.unloadNetworkLibraries(), 0u);
    EXPECT_EQ(loader.unloadNetworkLibraries(), 0u);  // nothing left to free
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
}

TEST_F(WinInetLoaderTest, DestroyingTheLoaderFreesWhatIsLoaded) {
    {
        WinInetLoader loader(router_);
        ASSERT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
        ASSERT_TRUE(moduleLoaded(kDetourLibrary));
    }
    EXPECT_FALSE(moduleLoaded(L"wininet.dll"));
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
}

TEST_F(WinInetLoaderTest, FindsTheSystemLibraryByTheDefaultSearchWhenTheSystemDirectoryLacksIt) {
    WinInetLoader loader(router_, kBesideLibrary);
    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
    EXPECT_TRUE(moduleLoaded(kBesideLibrary));
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().lines(), (std::vector<LogLine>{kFromDefaultSearch}));
}

TEST_F(WinInetLoaderTest, ASystemLibraryFoundNowhereFailsWithItsCodeAndTheDetourIsNotTried) {
    WinInetLoader loader(router_, L"quarl-no-such-library.dll");
    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()),
              static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().lines(),
              (std::vector<LogLine>{
                  LogLine{2, L"CSTATUS : 0x7e, Message : Failed to load the wininet dll"},
                  statusLine(ERROR_MOD_NOT_FOUND)}));
}

TEST_F(WinInetLoaderTest, AMissingDetourLibraryFailsWithItsCodeAndKeepsTheSystemLibrary) {
    quarl_test::ContentDirectory empty;  // exists, holds no netdetour.dll
    WinInetLoader loader(router_);
    EXPECT_EQ(loader.loadNetworkLibraries(empty.path()), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(moduleLoaded(L"wininet.dll"));
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().lines(),
              (std::vector<LogLine>{
                  kFromSystemDirectory,
                  LogLine{2, L"CSTATUS : 0x7e, Message : Failed to load the detour dll"},
                  statusLine(ERROR_MOD_NOT_FOUND)}));
    // The next call tries the detour library again, and only it.
    EXPECT_EQ(loader.loadNetworkLibraries(testInstallDirectory()), 0u);
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().count(kFromSystemDirectory), 1u);
}

TEST_F(WinInetLoaderTest, RefusesAnInstallDirectoryThatIsNotALocalAbsoluteDirectoryBeforeAnyLoad) {
    // Every text below would reach the test's netdetour.dll if it were used:
    // the relative ones from the program's folder, made current here.
    const std::wstring programDirectory = quarl_test::programDirectory();
    ASSERT_TRUE(SetCurrentDirectoryW(programDirectory.c_str()));
    const std::wstring install = testInstallDirectory();
    const std::wstring refused[] = {
        L"\\\\server\\share\\agent",
        L"//server/share/agent",
        L"\\\\?\\" + install,
        L"\\\\.\\" + install,
        L"\\\\?\\UNC\\server\\share\\agent",
        quarl_test::kInstallFolder,                         // relative
        L".\\" + std::wstring(quarl_test::kInstallFolder),  // relative
        install.substr(0, 2) + quarl_test::kInstallFolder,  // "Z:agent-install"
        install.substr(2),                                  // "\work\...": the current drive
        install + L"\\" + kDetourLibrary,                   // a file, not a directory
        L"",                                                // no directory given
    };
    const LogLine refusal{2,
                          L"CSTATUS : 0xa1, Message : Failed to load the detour dll: the install "
                          L"directory is not a local absolute directory"};
    for (const std::wstring& directory : refused) {
        recording_.record().clear();
        WinInetLoader loader(router_);
        EXPECT_EQ(loader.loadNetworkLibraries(directory), WinInetLoader::kRefusedDirectory)
            << quarl_test::narrow(directory);
        EXPECT_FALSE(moduleLoaded(L"wininet.dll")) << quarl_test::narrow(directory);
        EXPECT_FALSE(moduleLoaded(kDetourLibrary)) << quarl_test::narrow(directory);
        EXPECT_EQ(recording_.record().lines(),
                  (std::vector<LogLine>{refusal, statusLine(WinInetLoader::kRefusedDirectory)}));
    }
    // The same directory, named from its drive, is used.
    WinInetLoader loader(router_);
    EXPECT_EQ(loader.loadNetworkLibraries(install + L"\\"), 0u);
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
}

}  // namespace
