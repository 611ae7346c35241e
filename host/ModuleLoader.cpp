#include "host/ModuleLoader.h"

#include <cstdio>
#include <cstring>

#include "host/TextConversion.h"
#include "xpcom/mozilla/Module.h"
#include "xpcom/nsXPCOM.h"

namespace quarl_host {

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

ModuleLoader::~ModuleLoader() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

bool ModuleLoader::load(const std::string& path, std::string* error) {
    // The full path, so that the module is the file named (never one found
    // on the DLL search path), and its own imports are looked for next to it.
    const std::wstring wide = TextConversion::widen(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) {
        *error = "cannot load module '" + path + "': bad path (error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    HMODULE module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD code = GetLastError();
        std::string reason = "error " + std::to_string(code);
        if (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ||
            code == ERROR_PATH_NOT_FOUND) {
            reason = "not found, or a DLL it needs is missing (error " + std::to_string(code) + ")";
        } else if (code == ERROR_BAD_EXE_FORMAT) {
            reason = "not a 32-bit Windows DLL (error " + std::to_string(code) + ")";
        }
        *error = "cannot load module '" + path + "': " + reason;
        return false;
    }
    const FARPROC symbol = GetProcAddress(module, NS_MODULE_SYMBOL_NAME);
    if (symbol == nullptr) {
        FreeLibrary(module);
        *error = "'" + path + "' is not a component module: it exports no " NS_MODULE_SYMBOL_NAME;
        return false;
    }
    // NSModule is data: the address of a constant pointer to the descriptor.
    const mozilla::Module* const* slot = nullptr;
    static_assert(sizeof(slot) == sizeof(symbol), "a symbol address fits a data pointer");
    std::memcpy(&slot, &symbol, sizeof(slot));
    const mozilla::Module* descriptor = *slot;
    if (descriptor == nullptr) {
        FreeLibrary(module);
        *error = "'" + path + "' is not a component module: its " NS_MODULE_SYMBOL_NAME " is null";
        return false;
    }
    if (descriptor->mVersion != mozilla::Module::kVersion) {
        const unsigned int version = descriptor->mVersion;
        FreeLibrary(module);
        *error = "module '" + path + "' has format version " + std::to_string(version) +
                 "; dlp-browser loads version " + std::to_string(mozilla::Module::kVersion);
        return false;
    }
    const nsresult rv = NS_RegisterModule(descriptor);
    if (NS_FAILED(rv)) {
        FreeLibrary(module);
        *error = "cannot register module '" + path + "': " + hex(rv) +
                 (rv == NS_ERROR_FACTORY_EXISTS ? " (a class ID is already registered)" : "");
        return false;
    }
    module_ = module;
    return true;
}

}  // namespace quarl_host
