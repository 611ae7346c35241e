#include "host/ModuleLoader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "host/FileBytes.h"
#include "util/Utf8Text.h"
#include "xpcom/mozilla/Module.h"
#include "xpcom/nsXPCOM.h"

namespace quarl_host {

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
    return text;
}

// Why LoadLibraryExW failed, for people: what it means for a module, then
// the system's text with the code and what to do.
std::string loadFailureReason(DWORD code) {
    const std::string system = FileBytes::describeError(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "not found: " + system;
        case ERROR_MOD_NOT_FOUND:
            return "not found, or a DLL it needs is missing: " + system;
        case ERROR_BAD_EXE_FORMAT:
            return "not a 32-bit Windows DLL: " + system;
        case ERROR_DLL_INIT_FAILED:
            return "its initialisation failed: " + system;
        case ERROR_PROC_NOT_FOUND:
            return "a function it imports is missing: " + system;
        default:
            return system;
    }
}

// Frees a module that is not (yet) kept.
struct ModuleFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using OwnedModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

}  // namespace

ModuleLoader::~ModuleLoader() {
    unload();
}

void ModuleLoader::unload() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

bool ModuleLoader::load(const std::string& path, std::string* error) {
    // The full path, so that the module is the file named (never one found
    // on the DLL search path), and its own imports are looked for next to it.
    const std::wstring wide = quarl_util::Utf8Text::toWide(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) {
        *error = "cannot load module '" + path +
                 "': bad path: " + FileBytes::describeError(GetLastError());
        return false;
    }
    OwnedModule module(LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        *error = "cannot load module '" + path + "': " + loadFailureReason(GetLastError());
        return false;
    }
    const FARPROC symbol = GetProcAddress(module.get(), NS_MODULE_SYMBOL_NAME);
    if (symbol == nullptr) {
        *error = "'" + path + "' is not a component module: it exports no " NS_MODULE_SYMBOL_NAME;
        return false;
    }
    // NSModule is data: the address of a constant pointer to the descriptor.
    const mozilla::Module* const* slot = nullptr;
    static_assert(sizeof(slot) == sizeof(symbol), "a symbol address fits a data pointer");
    std::memcpy(&slot, &symbol, sizeof(slot));
    const mozilla::Module* descriptor = *slot;
    if (descriptor == nullptr) {
        *error = "'" + path + "' is not a component module: its " NS_MODULE_SYMBOL_NAME " is null";
        return false;
    }
    if (descriptor->mVersion != mozilla::Module::kVersion) {
        *error = "module '" + path + "' has format version " +
                 std::to_string(descriptor->mVersion) + "; dlp-browser loads version " +
                 std::to_string(mozilla::Module::kVersion);
        return false;
    }
    const nsresult rv = NS_RegisterModule(descriptor);
    if (NS_FAILED(rv)) {
        *error = "cannot register module '" + path + "': " + hex(rv) +
                 (rv == NS_ERROR_FACTORY_EXISTS ? " (a class ID is already registered)" : "");
        return false;
    }
    module_ = module.release();
    return true;
}

}  // namespace quarl_host
