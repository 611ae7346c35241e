#pragma once

// nsCOMPtr<T>: a counted reference to an interface.
//
// Ownership rules:
// - Made from a raw pointer, copied or assigned, it adds a reference; it
//   releases its reference when it is destroyed, reset or reassigned (the new
//   reference is added before the old one goes, so self-assignment is safe).
// - Moving transfers the reference without touching the count.
// - getter_AddRefs(ptr) is the out-parameter adapter: the callee writes a
//   pointer it has already AddRef'ed, and ptr adopts that reference (dropping
//   whatever it held) when the call's full expression ends.
// - forget() gives the reference away: the pointer is empty afterwards and the
//   caller (or the out-parameter) owns the reference.
// - do_QueryInterface(object) initialises a pointer through QueryInterface.
//
// Thread safety: one nsCOMPtr is used by one thread at a time; whether the
// object behind it may be shared between threads depends on that object.

#include <cstddef>
#include <utility>

#include "xpcom/nsISupports.h"

// The result of do_QueryInterface: queries when it is assigned to an
// nsCOMPtr, and stores the query's result code in `*result` when given.
class nsQueryInterface {
  public:
    nsQueryInterface(nsISupports* object, nsresult* result) : object_(object), result_(result) {}
    nsresult query(const nsIID& iid, void** out) const {
        nsresult rv = NS_ERROR_NULL_POINTER;
        *out = nullptr;
        if (object_ != nullptr) {
            rv = object_->QueryInterface(iid, out);
        }
        if (result_ != nullptr) {
            *result_ = rv;
        }
        return rv;
    }

  private:
    nsISupports* object_;
    nsresult* result_;
};

inline nsQueryInterface do_QueryInterface(nsISupports* object, nsresult* result = nullptr) {
    return nsQueryInterface(object, result);
}

template <class T>
class nsGetterAddRefs;

template <class T>
class nsCOMPtr {
  public:
    nsCOMPtr() noexcept = default;
    nsCOMPtr(std::nullptr_t) noexcept {}
    nsCOMPtr(T* raw) noexcept : raw_(raw) {
        if (raw_ != nullptr) {
            raw_->AddRef();
        }
    }
    nsCOMPtr(const nsCOMPtr& other) noexcept : nsCOMPtr(other.raw_) {}
    nsCOMPtr(nsCOMPtr&& other) noexcept : raw_(other.raw_) { other.raw_ = nullptr; }
    nsCOMPtr(const nsQueryInterface& query) {
        query.query(NS_GET_IID(T), reinterpret_cast<void**>(&raw_));
    }
    ~nsCOMPtr() { reset(); }

    nsCOMPtr& operator=(T* raw) noexcept {
        if (raw != nullptr) {
            raw->AddRef();
        }
        adopt(raw);
        return *this;
    }
    nsCOMPtr& operator=(const nsCOMPtr& other) noexcept { return *this = other.raw_; }
    nsCOMPtr& operator=(nsCOMPtr&& other) noexcept {
        if (this != &other) {
            adopt(other.raw_);
            other.raw_ = nullptr;
        }
        return *this;
    }
    nsCOMPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    nsCOMPtr& operator=(const nsQueryInterface& query) {
        T* raw = nullptr;
        query.query(NS_GET_IID(T), reinterpret_cast<void**>(&raw));
        adopt(raw);
        return *this;
    }

    T* get() const noexcept { return raw_; }
    T* operator->() const noexcept { return raw_; }
    T& operator*() const noexcept { return *raw_; }
    operator T*() const noexcept { return raw_; }
    explicit operator bool() const noexcept { return raw_ != nullptr; }

    // Releases the held reference; the pointer is empty afterwards.
    void reset() noexcept { adopt(nullptr); }

    // Takes over a reference the caller already owns (no AddRef).
    void adopt(T* raw) noexcept {
        T* old = raw_;
        raw_ = raw;
        if (old != nullptr) {
            old->Release();
        }
    }

    // Gives the reference to the caller; the pointer is empty afterwards.
    [[nodiscard]] T* forget() noexcept {
        T* raw = raw_;
        raw_ = nullptr;
        return raw;
    }
    // Gives the reference to an out-parameter of T or of one of its bases.
    template <class U>
    void forget(U** out) noexcept {
        *out = forget();
    }

  private:
    T* raw_ = nullptr;
};

template <class T>
class nsGetterAddRefs {
  public:
    explicit nsGetterAddRefs(nsCOMPtr<T>& target) noexcept : target_(target) {}
    nsGetterAddRefs(const nsGetterAddRefs&) = delete;
    nsGetterAddRefs& operator=(const nsGetterAddRefs&) = delete;
    ~nsGetterAddRefs() { target_.adopt(written_); }

    operator T**() noexcept { return &written_; }
    operator void**() noexcept { return reinterpret_cast<void**>(&written_); }

  private:
    nsCOMPtr<T>& target_;
    T* written_ = nullptr;
};

template <class T>
nsGetterAddRefs<T> getter_AddRefs(nsCOMPtr<T>& target) noexcept {
    return nsGetterAddRefs<T>(target);
}
