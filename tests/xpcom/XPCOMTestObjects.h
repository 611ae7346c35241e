#pragma once

// Small component objects for the tests of the component layer: two test
// interfaces (one derived from the other) and a third, classes implementing
// them with both kinds of reference count, and a factory that counts what it
// made.

#include <functional>
#include <string>

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsISupportsImpl.h"

class testIBase : public nsISupports {
  public:
    NS_DECLARE_IID({0x625eb471, 0x150f, 0x4643, {0xb7, 0x4c, 0x78, 0x15, 0xa7, 0x5e, 0xb8, 0xf8}})
    NS_IMETHOD GetTag(int* tag) = 0;

  protected:
    ~testIBase() = default;
};

class testIDerived : public testIBase {
  public:
    NS_DECLARE_IID({0x06495925, 0xafee, 0x4b23, {0x96, 0x0b, 0x18, 0xec, 0x7b, 0x21, 0xd9, 0x86}})
    NS_IMETHOD Twice(int value, int* result) = 0;

  protected:
    ~testIDerived() = default;
};

class testIOther : public nsISupports {
  public:
    NS_DECLARE_IID({0x1196f044, 0xf916, 0x40ee, {0x88, 0x66, 0xe1, 0x9e, 0x5e, 0xa9, 0xea, 0xb5}})
    NS_IMETHOD GetName(std::string* name) = 0;

  protected:
    ~testIOther() = default;
};

// An identifier that no test object implements.
constexpr nsIID kUnknownIID = {
    0xaa8bb14b, 0x2781, 0x4e23, {0xb0, 0xf5, 0xf1, 0x71, 0x23, 0xdc, 0x7c, 0x55}};

// Counts destructions; the destructor runs `onDestroy` (when set) first.
struct LifeLog {
    int destroyed = 0;
    std::function<void(nsISupports* self)> onDestroy;
};

// testIDerived + testIOther; PlainObject counts with NS_DECL_ISUPPORTS,
// SharedObject with NS_DECL_THREADSAFE_ISUPPORTS. Both are defined by one
// macro so that the tests run the same code against both count kinds.
#define DEFINE_TEST_OBJECT(Name, DECLARE_SUPPORTS)                         \
    class Name final : public testIDerived, public testIOther {            \
      public:                                                              \
        DECLARE_SUPPORTS                                                   \
        explicit Name(LifeLog* log, int tag = 7) : log_(log), tag_(tag) {} \
        NS_IMETHOD GetTag(int* tag) override {                             \
            *tag = tag_;                                                   \
            return NS_OK;                                                  \
        }                                                                  \
        NS_IMETHOD Twice(int value, int* result) override {                \
            *result = 2 * value;                                           \
            return NS_OK;                                                  \
        }                                                                  \
        NS_IMETHOD GetName(std::string* name) override {                   \
            *name = #Name;                                                 \
            return NS_OK;                                                  \
        }                                                                  \
                                                                           \
      private:                                                             \
        ~Name() {                                                          \
            if (log_->onDestroy) {                                         \
                log_->onDestroy(static_cast<testIDerived*>(this));         \
            }                                                              \
            ++log_->destroyed;                                             \
        }                                                                  \
        LifeLog* log_;                                                     \
        int tag_;                                                          \
    };

DEFINE_TEST_OBJECT(PlainObject, NS_DECL_ISUPPORTS)
DEFINE_TEST_OBJECT(SharedObject, NS_DECL_THREADSAFE_ISUPPORTS)

// A factory of PlainObjects with increasing tags, counting what it made.
class TestFactory final : public nsIFactory {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    TestFactory(LifeLog* log, int firstTag) : log_(log), nextTag_(firstTag) {}

    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
        if (result == nullptr) {
            return NS_ERROR_NULL_POINTER;
        }
        *result = nullptr;
        if (outer != nullptr) {
            return NS_ERROR_NO_AGGREGATION;
        }
        ++created;
        nsCOMPtr<testIBase> object = new PlainObject(log_, nextTag_++);
        return object->QueryInterface(iid, result);
    }
    NS_IMETHOD LockFactory(bool) override { return NS_OK; }

    int created = 0;

  private:
    ~TestFactory() = default;

    LifeLog* log_;
    int nextTag_;
};
