#pragma once

// Loads a component module as a browser does: LoadLibraryExW on the module's
// full path, the exported data symbol NSModule, its format version, then
// registration of its class, contract and category entries with the runtime.
// The module stays loaded until the loader is destroyed, which must come
// after NS_ShutdownXPCOM (the runtime still holds the module's objects
// before that).
//
// Thread safety: main thread only.

#include <windows.h>

#include <string>

namespace quarl_host {

class ModuleLoader {
  public:
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    ~ModuleLoader();

    // True when the module is loaded and registered; otherwise false with a
    // message for people in `*error`, and nothing is left loaded.
    bool load(const std::string& path, std::string* error);
    // Frees the module now (nothing when none is loaded). Call only after
    // NS_ShutdownXPCOM: the runtime runs the module's code until then.
    void unload();

  private:
    HMODULE module_ = nullptr;
};

}  // namespace quarl_host
