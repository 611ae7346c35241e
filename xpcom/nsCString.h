#pragma once

// An owning 8-bit string for code on either side of the module boundary: an
// nsCStringContainer that initialises and finishes itself. Pass it wherever
// an interface takes an nsACString (to fill) or a const nsACString& (to read).

#include <string>
#include <string_view>

#include "xpcom/nsStringAPI.h"

class nsCString : public nsCStringContainer {
  public:
    nsCString() { NS_CStringContainerInit(*this); }
    explicit nsCString(std::string_view text) : nsCString() { assign(text); }
    nsCString(const nsCString& other) : nsCString() { assign(other.view()); }
    nsCString& operator=(const nsCString& other) {
        assign(other.view());
        return *this;
    }
    ~nsCString() { NS_CStringContainerFinish(*this); }

    // Returns NS_OK or NS_ERROR_OUT_OF_MEMORY (the string unchanged).
    nsresult assign(std::string_view text) {
        return NS_CStringSetData(*this, text.data(), static_cast<uint32_t>(text.size()));
    }
    const char* get() const { return data(*this); }
    uint32_t length() const { return size(*this); }
    std::string_view view() const { return view(*this); }
    std::string str() const { return std::string(view()); }

    // Reading any nsACString, whoever filled it.
    static std::string_view view(const nsACString& string) {
        const char* bytes = nullptr;
        const uint32_t count = NS_CStringGetData(string, &bytes, nullptr);
        return std::string_view(bytes, count);
    }
    static const char* data(const nsACString& string) {
        const char* bytes = nullptr;
        NS_CStringGetData(string, &bytes, nullptr);
        return bytes;
    }
    static uint32_t size(const nsACString& string) {
        const char* bytes = nullptr;
        return NS_CStringGetData(string, &bytes, nullptr);
    }
};
