// The string functions of the runtime: every buffer of an nsACString is
// allocated and freed here, with this library's heap.
//
// Fields of nsACString as this file uses them:
//   mOpaqueData    malloc'ed buffer of length + 1 bytes (NUL-terminated), or
//                  null for the empty string
//   mOpaqueLength  count of bytes, the terminating NUL not counted
//   mOpaqueFlags   unused, 0

#include <cstdlib>
#include <cstring>

#include "xpcom/nsStringAPI.h"

struct nsCStringStorage {
    static char* data(const nsACString& string) { return static_cast<char*>(string.mOpaqueData); }
    static uint32_t length(const nsACString& string) { return string.mOpaqueLength; }
    static void set(nsACString& string, char* data, uint32_t length) {
        string.mOpaqueData = data;
        string.mOpaqueLength = length;
        string.mOpaqueFlags = 0;
    }
};

namespace {
char kEmpty[1] = {'\0'};
}

NS_RUNTIME_API nsresult NS_STDCALL NS_CStringContainerInit(nsCStringContainer& container) {
    nsCStringStorage::set(container, nullptr, 0);
    return NS_OK;
}

NS_RUNTIME_API void NS_STDCALL NS_CStringContainerFinish(nsCStringContainer& container) {
    std::free(nsCStringStorage::data(container));
    nsCStringStorage::set(container, nullptr, 0);
}

NS_RUNTIME_API uint32_t NS_STDCALL NS_CStringGetData(const nsACString& string, const char** data,
                                                     bool* terminated) {
    if (terminated != nullptr) {
        *terminated = true;
    }
    char* bytes = nsCStringStorage::data(string);
    if (data != nullptr) {
        *data = bytes != nullptr ? bytes : kEmpty;
    }
    return bytes != nullptr ? nsCStringStorage::length(string) : 0;
}

NS_RUNTIME_API nsresult NS_STDCALL NS_CStringSetData(nsACString& string, const char* data,
                                                     uint32_t length) {
    if (length == NS_CSTRING_LENGTH_TO_NUL) {
        length = data != nullptr ? static_cast<uint32_t>(std::strlen(data)) : 0;
    }
    if (data == nullptr && length != 0) {
        return NS_ERROR_NULL_POINTER;
    }
    char* copy = nullptr;
    if (length != 0) {
        // length < UINT32_MAX here, so length + 1 cannot wrap in size_t.
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (copy == nullptr) {
            return NS_ERROR_OUT_OF_MEMORY;
        }
        // The copy is made before the old buffer goes, so `data` may point into it.
        std::memcpy(copy, data, length);
        copy[length] = '\0';
    }
    std::free(nsCStringStorage::data(string));
    nsCStringStorage::set(string, copy, length);
    return NS_OK;
}
