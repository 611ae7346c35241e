#pragma once

// Implementing nsISupports: one macro declares QueryInterface, AddRef and
// Release with the count, one macro implements them with the interface table.
//
//   class Thing final : public nsIFoo, public nsIBar {
//     public:
//       NS_DECL_ISUPPORTS               // or NS_DECL_THREADSAFE_ISUPPORTS
//       ...
//     private:
//       ~Thing();                       // private: only Release destroys it
//   };
//   NS_IMPL_ISUPPORTS(Thing, nsIFoo, nsIBar)
//
// The table answers each listed interface, and nsISupports through the first
// one; every other identifier gets NS_ERROR_NO_INTERFACE and a null result. A
// class with a QueryInterface of its own uses NS_IMPL_ADDREF_RELEASE alone.
//
// Release stabilises the count: when it reaches 0 the count is set to 1
// before `delete this`, so AddRef/Release pairs made during destruction (a
// destructor that hands `this` to a helper holding a reference) cannot destroy
// the object a second time. A Release on a count of 0 is a bug in the caller:
// it is reported through the underflow handler and changes nothing.
//
// Counts start at 0; the first reference is the one a creator adds (usually
// by putting the new object into an nsCOMPtr). NS_DECL_ISUPPORTS counts with
// plain integers (objects used by one thread); NS_DECL_THREADSAFE_ISUPPORTS
// with interlocked operations (objects the browser may share between threads).

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "xpcom/nsISupports.h"

// Called when Release finds a count of 0. The default prints the class name
// to standard error and aborts; tests install their own.
typedef void (*nsRefCountUnderflowHandler)(const char* className);

inline void nsAbortOnRefCountUnderflow(const char* className) {
    std::fprintf(stderr, "Release below zero on an object of class %s\n", className);
    std::abort();
}

inline nsRefCountUnderflowHandler& nsRefCountUnderflowHandlerSlot() {
    static nsRefCountUnderflowHandler handler = &nsAbortOnRefCountUnderflow;
    return handler;
}

// Installs `handler` (null restores the default); returns the one it replaces.
// Each module (DLL or executable) has its own handler.
inline nsRefCountUnderflowHandler setRefCountUnderflowHandlerForTesting(
    nsRefCountUnderflowHandler handler) {
    nsRefCountUnderflowHandler old = nsRefCountUnderflowHandlerSlot();
    nsRefCountUnderflowHandlerSlot() = handler != nullptr ? handler : &nsAbortOnRefCountUnderflow;
    return old;
}

// A plain reference count, for objects used by one thread.
class nsAutoRefCnt {
  public:
    nsrefcnt increment() noexcept { return ++value_; }
    // Stores the new count in `*count`; false (count unchanged) on an underflow.
    bool decrement(nsrefcnt* count) noexcept {
        if (value_ == 0) {
            return false;
        }
        *count = --value_;
        return true;
    }
    void stabilizeForDeletion() noexcept { value_ = 1; }
    nsrefcnt get() const noexcept { return value_; }

  private:
    nsrefcnt value_ = 0;
};

// An interlocked reference count, for objects shared between threads.
class nsThreadSafeRefCnt {
  public:
    nsrefcnt increment() noexcept { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }
    bool decrement(nsrefcnt* count) noexcept {
        nsrefcnt old = value_.load(std::memory_order_relaxed);
        do {
            if (old == 0) {
                return false;
            }
        } while (!value_.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
        *count = old - 1;
        return true;
    }
    void stabilizeForDeletion() noexcept { value_.store(1, std::memory_order_relaxed); }
    nsrefcnt get() const noexcept { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<nsrefcnt> value_{0};
};

#define NS_DECL_ISUPPORTS_WITH_COUNT(CountType)                          \
  public:                                                                \
    NS_IMETHOD QueryInterface(const nsIID& iid, void** result) override; \
    NS_IMETHOD_(nsrefcnt) AddRef() override;                             \
    NS_IMETHOD_(nsrefcnt) Release() override;                            \
    nsrefcnt refCountForTesting() const {                                \
        return mRefCnt.get();                                            \
    }                                                                    \
                                                                         \
  protected:                                                             \
    CountType mRefCnt;                                                   \
                                                                         \
  public:

#define NS_DECL_ISUPPORTS NS_DECL_ISUPPORTS_WITH_COUNT(nsAutoRefCnt)
#define NS_DECL_THREADSAFE_ISUPPORTS NS_DECL_ISUPPORTS_WITH_COUNT(nsThreadSafeRefCnt)

#define NS_IMPL_ADDREF_RELEASE(Class)                 \
    NS_IMETHODIMP_(nsrefcnt) Class::AddRef() {        \
        return mRefCnt.increment();                   \
    }                                                 \
    NS_IMETHODIMP_(nsrefcnt) Class::Release() {       \
        nsrefcnt count = 0;                           \
        if (!mRefCnt.decrement(&count)) {             \
            nsRefCountUnderflowHandlerSlot()(#Class); \
            return 0;                                 \
        }                                             \
        if (count == 0) {                             \
            mRefCnt.stabilizeForDeletion();           \
            delete this;                              \
        }                                             \
        return count;                                 \
    }

template <class First, class... Rest>
struct nsFirstInterface {
    typedef First type;
};

// One row of the interface table: `self` as Interface when `iid` names it.
template <class Interface, class Self>
void nsMatchInterface(Self* self, const nsIID& iid, nsISupports** found) {
    if (*found == nullptr && iid.Equals(NS_GET_IID(Interface))) {
        *found = static_cast<Interface*>(self);
    }
}

// The interface table behind NS_IMPL_QUERY_INTERFACE.
template <class... Interfaces, class Self>
nsresult nsQueryInterfaceTable(Self* self, const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    nsISupports* found = nullptr;
    (nsMatchInterface<Interfaces>(self, iid, &found), ...);
    if (found == nullptr && iid.Equals(NS_GET_IID(nsISupports))) {
        typedef typename nsFirstInterface<Interfaces...>::type Primary;
        found = static_cast<Primary*>(self);
    }
    if (found == nullptr) {
        *result = nullptr;
        return NS_ERROR_NO_INTERFACE;
    }
    found->AddRef();
    *result = found;
    return NS_OK;
}

#define NS_IMPL_QUERY_INTERFACE(Class, ...)                                \
    NS_IMETHODIMP Class::QueryInterface(const nsIID& iid, void** result) { \
        return nsQueryInterfaceTable<__VA_ARGS__>(this, iid, result);      \
    }

#define NS_IMPL_ISUPPORTS(Class, ...) \
    NS_IMPL_ADDREF_RELEASE(Class)     \
    NS_IMPL_QUERY_INTERFACE(Class, __VA_ARGS__)
