// A DLL that is not a component module: it exports a function, no NSModule.

extern "C" __declspec(dllexport) int notAComponentModule() {
    return 1;
}
