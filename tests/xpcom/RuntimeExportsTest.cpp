// The runtime library as a component or the browser finds it: the exported
// plain names of its __stdcall entry points, and the calling convention of
// the interface methods.

#include <gtest/gtest.h>

#include <type_traits>

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/nsXPCOM.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#if defined(_WIN32) && defined(__i386__)
// Every interface method and every entry point uses __stdcall on 32-bit Windows.
static_assert(std::is_same_v<decltype(&nsISupports::AddRef), nsrefcnt (__stdcall nsISupports::*)()>,
              "interface methods are __stdcall");
static_assert(
    std::is_same_v<decltype(&NS_GetServiceManager), nsresult(__stdcall*)(nsIServiceManager**)>,
    "entry points are __stdcall");
#endif

#if defined(_WIN32)
TEST(RuntimeExportsTest, EntryPointsAreFoundByTheirPlainNames) {
    HMODULE runtime = GetModuleHandleW(L"dlpxpcom.dll");
    ASSERT_NE(runtime, nullptr) << "the tests use the runtime through its DLL";
    for (const char* name :
         {"NS_GetServiceManager", "NS_GetComponentManager", "NS_CStringContainerInit",
          "NS_CStringContainerFinish", "NS_CStringGetData", "NS_CStringSetData",
          "NS_RegisterModule", "NS_ShutdownXPCOM"}) {
        EXPECT_NE(GetProcAddress(runtime, name), nullptr) << name;
    }
    typedef nsresult(NS_STDCALL * GetServiceManagerProc)(nsIServiceManager**);
    auto proc = reinterpret_cast<GetServiceManagerProc>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "NS_GetServiceManager")));
    ASSERT_NE(proc, nullptr);
    nsCOMPtr<nsIServiceManager> byName, byImport;
    ASSERT_EQ(proc(getter_AddRefs(byName)), NS_OK);
    ASSERT_EQ(NS_GetServiceManager(getter_AddRefs(byImport)), NS_OK);
    EXPECT_EQ(byName.get(), byImport.get());
}
#endif

}  // namespace
