#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/TrustedPipeOwner.h"

namespace quarl_test {

// The machine setting HKLM\Software\Quarl\DLP "TrustedAgentOwners" for
// tests that write it: a test executable that uses it holds the CTest
// resource lock "trusted_owner_setting".
// Holds the machine setting for the life of the object and puts back what was
// there before (or removes it), also when the test fails.
class TrustedOwnerSetting {
  public:
    TrustedOwnerSetting() {
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TrustedPipeOwner::kSettingKey, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | TrustedPipeOwner::kSettingView,
                            nullptr, &key_, &disposition) != ERROR_SUCCESS) {
            key_ = nullptr;
            ADD_FAILURE() << "cannot open the setting's key";
            return;
        }
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
        DWORD size = 0;
        if (RegQueryValueExW(key_, TrustedPipeOwner::kSettingValue, nullptr, &savedType_, nullptr,
                             &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            if (RegQueryValueExW(key_, TrustedPipeOwner::kSettingValue, nullptr, &savedType_,
                                 saved_.data(), &size) == ERROR_SUCCESS) {
                saved_.resize(size);
                hadValue_ = true;
            }
        }
    }
    TrustedOwnerSetting(const TrustedOwnerSetting&) = delete;
    TrustedOwnerSetting& operator=(const TrustedOwnerSetting&) = delete;
    ~TrustedOwnerSetting() {
        if (key_ == nullptr) {
            return;
        }
        if (hadValue_) {
            RegSetValueExW(key_, TrustedPipeOwner::kSettingValue, 0, savedType_, saved_.data(),
                           static_cast<DWORD>(saved_.size()));
        } else {
            RegDeleteValueW(key_, TrustedPipeOwner::kSettingValue);
        }
        RegCloseKey(key_);
        if (createdKey_) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, TrustedPipeOwner::kSettingKey,
                            TrustedPipeOwner::kSettingView, 0);
        }
    }

    void setOwners(const std::vector<std::wstring>& owners) {
        std::wstring text;
        for (const std::wstring& owner : owners) {
            text += owner;
            text.push_back(L'\0');
        }
        text.push_back(L'\0');
        set(REG_MULTI_SZ, text);
    }
    void set(DWORD type, const std::wstring& text) {
        ASSERT_EQ(RegSetValueExW(key_, TrustedPipeOwner::kSettingValue, 0, type,
                                 reinterpret_cast<const BYTE*>(text.data()),
                                 static_cast<DWORD>(text.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void remove() { RegDeleteValueW(key_, TrustedPipeOwner::kSettingValue); }

  private:
    HKEY key_ = nullptr;
    bool createdKey_ = false;  // the key was not there before: removed again
    bool hadValue_ = false;
    DWORD savedType_ = 0;
    std::vector<BYTE> saved_;
};

}  // namespace quarl_test
