// A library that does nothing: loaded by the coordinator's tests in place of
// the agent's detour library and of a system library that is found only by
// the default search order. Its exported marker lets a test check which
// module it got.
#include <windows.h>

extern "C" __declspec(dllexport) int quarlTestLibraryMarker() {
    return 0x5157;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
