#pragma once

// 8-bit strings across the module boundary.
//
// nsACString is opaque: its storage belongs to the runtime library, which
// allocates and frees it, so a string filled by one module (the browser, the
// host) can be read and released by another (a component) even though each
// has its own heap. Code outside the runtime only ever touches a string
// through the functions below (or the nsCString wrapper in nsCString.h).
//
// A string holds any bytes, NUL included; its data is always followed by a
// NUL, so text without embedded NULs can be read as a C string.
//
// Thread safety: one string is used by one thread at a time.

#include "xpcom/nsError.h"
#include "xpcom/nscore.h"

class nsACString {
  public:
    typedef char char_type;
    typedef uint32_t size_type;

    nsACString(const nsACString&) = delete;
    nsACString& operator=(const nsACString&) = delete;

  protected:
    nsACString() = default;
    ~nsACString() = default;

  private:
    friend struct nsCStringStorage;  // the runtime's view of the fields
    void* mOpaqueData = nullptr;
    uint32_t mOpaqueLength = 0;
    uint32_t mOpaqueFlags = 0;
};

// A string a caller owns: NS_CStringContainerInit before first use,
// NS_CStringContainerFinish before it goes away.
class nsCStringContainer : public nsACString {
  public:
    nsCStringContainer() = default;
};

// Length argument of NS_CStringSetData meaning "up to the first NUL".
constexpr uint32_t NS_CSTRING_LENGTH_TO_NUL = UINT32_MAX;

// Makes `container` an empty string. Returns NS_OK.
NS_RUNTIME_API nsresult NS_STDCALL NS_CStringContainerInit(nsCStringContainer& container);
// Frees what `container` holds; it is empty (and may be initialised again) after.
NS_RUNTIME_API void NS_STDCALL NS_CStringContainerFinish(nsCStringContainer& container);
// Points `*data` at the string's bytes (never null: an empty string gives "")
// and returns their count. `terminated`, when given, is set to true: the data
// is always NUL-terminated. The pointer stays valid until the string changes.
NS_RUNTIME_API uint32_t NS_STDCALL NS_CStringGetData(const nsACString& string, const char** data,
                                                     bool* terminated);
// Replaces the string's bytes by a copy of `length` bytes at `data` (up to the
// first NUL for NS_CSTRING_LENGTH_TO_NUL). `data` may point into the string
// itself. A null `data` with a non-zero length gives NS_ERROR_NULL_POINTER; a
// failed allocation NS_ERROR_OUT_OF_MEMORY, the string unchanged either way.
NS_RUNTIME_API nsresult NS_STDCALL NS_CStringSetData(nsACString& string, const char* data,
                                                     uint32_t length);
