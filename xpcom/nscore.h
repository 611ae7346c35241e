#pragma once

// Basic types and calling conventions of the component layer.
//
// Every interface method is a virtual function with the __stdcall convention
// on 32-bit Windows, which is what the browser's own interfaces use there; a
// component and the browser can therefore call each other's vtables whatever
// compiler built each side. Elsewhere the convention is the platform default,
// so the portable parts of the layer also build natively for the sanitizer
// tests.

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define NS_STDCALL __stdcall
#else
#define NS_STDCALL
#endif

typedef uint32_t nsresult;  // see nsError.h
typedef uint32_t nsrefcnt;  // a reference count as AddRef and Release return it
typedef uint32_t nsLoadFlags;

// Declares an interface method (in an interface or an implementation class).
#define NS_IMETHOD_(type) virtual type NS_STDCALL
#define NS_IMETHOD NS_IMETHOD_(nsresult)
// Defines an interface method outside its class.
#define NS_IMETHODIMP_(type) type NS_STDCALL
#define NS_IMETHODIMP NS_IMETHODIMP_(nsresult)

// Functions exported by the runtime library (dlpxpcom.dll). On Windows they
// use __stdcall too; the library is linked with --add-stdcall-alias so that
// both the plain and the decorated names are exported.
#if defined(_WIN32)
#if defined(QUARL_XPCOM_BUILDING_RUNTIME)
#define NS_RUNTIME_API extern "C" __declspec(dllexport)
#else
#define NS_RUNTIME_API extern "C" __declspec(dllimport)
#endif
#define NS_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define NS_RUNTIME_API extern "C"
#define NS_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
