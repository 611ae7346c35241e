// A component module for the host's tests (not the product). One component,
// created at "profile-after-change"; what it does then depends on the
// environment variable DLP_TEST_COMPONENT_MODE:
//   wrap-https (or unset)   registers a wrapping factory for https
//   wrap-https-after-http   registers a pass-through factory for http whose
//                           first NewChannel registers the https wrapper
//   wrap-https-opaque       like wrap-https, but the wrapper answers no
//                           interface of the channel it wraps
//   create-only             nothing more
//   fail                    the constructor fails (NS_ERROR_FAILURE)
// It reports its creation on standard error ("host-test-component: created"),
// the runtime's call of its unload procedure ("host-test-component: unloaded")
// and its own unloading ("host-test-component: detached by FreeLibrary", or
// "... at process exit" when the process ends with the module still loaded),
// so a test can see the order the host shuts down in (the last only once the
// component was created, so a module that the host refuses says nothing).
//
// Built with -DTEST_MODULE_VERSION=N it declares format version N instead of 1
// (a module the host must refuse); with -DTEST_MODULE_NULL its NSModule is null.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/host/TestWrappingHandler.h"
#include "xpcom/mozilla/Module.h"
#include "xpcom/nsIComponentManager.h"
#include "xpcom/nsIComponentRegistrar.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/nsXPCOM.h"

#ifndef TEST_MODULE_VERSION
#define TEST_MODULE_VERSION 1
#endif

namespace {

constexpr nsCID kComponentCID = {
    0xec5fe528, 0xb792, 0x4b93, {0xb8, 0xd4, 0x49, 0x1e, 0xde, 0xee, 0x9e, 0x28}};
constexpr nsCID kHttpsWrapperCID = {
    0xf42c8d9d, 0x94a9, 0x4566, {0x9d, 0x18, 0xfb, 0x19, 0xad, 0xd9, 0xa6, 0x7f}};
constexpr nsCID kHttpPassCID = {
    0x9767752e, 0x4f55, 0x46bd, {0x9f, 0x40, 0x71, 0x23, 0x76, 0x73, 0x5a, 0x4d}};
constexpr char kComponentContract[] = "@quarl.test/host-test-component;1";

class StartupComponent final : public nsISupports {
  public:
    NS_DECL_ISUPPORTS

  private:
    ~StartupComponent() = default;
};
NS_IMPL_ISUPPORTS(StartupComponent, nsISupports)

std::string contractFor(const char* scheme) {
    return std::string(NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX) + scheme;
}

// Puts a handler in front of the current service for `scheme`.
nsresult installHandler(const char* scheme, const nsCID& cid, const char* className, bool wrap,
                        bool opaque, TestWrappingHandler::Hook hook) {
    nsCOMPtr<nsIServiceManager> services;
    nsresult rv = NS_GetServiceManager(getter_AddRefs(services));
    if (NS_FAILED(rv)) {
        return rv;
    }
    nsCOMPtr<nsIProtocolHandler> original;
    rv = services->GetServiceByContractID(contractFor(scheme).c_str(),
                                          NS_GET_IID(nsIProtocolHandler), getter_AddRefs(original));
    if (NS_FAILED(rv)) {
        return rv;
    }
    nsCOMPtr<nsIComponentManager> components;
    NS_GetComponentManager(getter_AddRefs(components));
    nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(components);
    nsCOMPtr<nsIProtocolHandler> handler = new TestWrappingHandler(original, wrap, opaque, hook);
    nsCOMPtr<nsIFactory> factory = new TestHandlerFactory(handler);
    return registrar->RegisterFactory(cid, className, contractFor(scheme).c_str(), factory);
}

void installHttpsWrapper(bool opaque) {
    const nsresult rv =
        installHandler("https", kHttpsWrapperCID, "TestHttpsWrapper", true, opaque, nullptr);
    std::fprintf(stderr, "host-test-component: https wrapper registered: 0x%08x\n",
                 static_cast<unsigned>(rv));
    std::fflush(stderr);
}

void installForwardingHttpsWrapper() {
    installHttpsWrapper(false);
}

bool componentCreated = false;

nsresult constructComponent(nsISupports* outer, const nsIID& iid, void** result) {
    *result = nullptr;
    componentCreated = true;
    if (outer != nullptr) {
        return NS_ERROR_NO_AGGREGATION;
    }
    const char* value = std::getenv("DLP_TEST_COMPONENT_MODE");
    const std::string mode = value != nullptr && *value != '\0' ? value : "wrap-https";
    std::fprintf(stderr, "host-test-component: created (mode %s)\n", mode.c_str());
    std::fflush(stderr);
    if (mode == "fail") {
        return NS_ERROR_FAILURE;
    }
    if (mode == "wrap-https" || mode == "wrap-https-opaque") {
        installHttpsWrapper(mode == "wrap-https-opaque");
    } else if (mode == "wrap-https-after-http") {
        installHandler("http", kHttpPassCID, "TestHttpPass", false, false,
                       &installForwardingHttpsWrapper);
    }
    nsCOMPtr<nsISupports> component = new StartupComponent();
    return component->QueryInterface(iid, result);
}

const mozilla::Module::CIDEntry kCIDs[] = {{&kComponentCID, false, nullptr, constructComponent},
                                           {nullptr, false, nullptr, nullptr}};
const mozilla::Module::ContractIDEntry kContracts[] = {{kComponentContract, &kComponentCID},
                                                       {nullptr, nullptr}};
const mozilla::Module::CategoryEntry kCategories[] = {
    {"profile-after-change", "HostTestComponent", kComponentContract}, {nullptr, nullptr, nullptr}};

// Straight to the handle: from DllMain the C library's streams may be gone.
void reportRaw(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

void unloadModule() {
    reportRaw("host-test-component: unloaded\n");
}

const mozilla::Module kModule = {
    TEST_MODULE_VERSION, kCIDs, kContracts, kCategories, nullptr, nullptr, &unloadModule};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && componentCreated) {
        // A non-null `reserved` means the process is ending, not FreeLibrary.
        reportRaw(reserved != nullptr ? "host-test-component: detached at process exit\n"
                                      : "host-test-component: detached by FreeLibrary\n");
    }
    return TRUE;
}

#if defined(TEST_MODULE_NULL)
NS_MODULE_EXPORT const mozilla::Module* const NSModule = nullptr;
#else
NS_IMPL_MODULE(kModule)
#endif
