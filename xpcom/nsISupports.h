#pragma once

// The base interface of every component object: reference counting and
// interface discovery.
//
// Rules every implementation follows:
// - QueryInterface with a null result pointer returns NS_ERROR_NULL_POINTER;
//   otherwise it writes the result (null on failure) and, on success, adds a
//   reference that the caller owns.
// - AddRef and Release return the new count. The object destroys itself when
//   Release brings the count to 0.
// - The nsISupports pointer of an object is its identity: two interface
//   pointers name the same object when QueryInterface for nsISupports gives
//   the same pointer for both.

#include "xpcom/nsError.h"
#include "xpcom/nsID.h"
#include "xpcom/nscore.h"

// Each interface names its own identifier as a static constexpr member kIID.
#define NS_DECLARE_IID(...) static constexpr nsIID kIID = __VA_ARGS__;
#define NS_GET_IID(Interface) (Interface::kIID)

class nsISupports {
  public:
    NS_DECLARE_IID({0x8e7707c4, 0x81db, 0x4ec1, {0x81, 0x47, 0x81, 0x31, 0x23, 0x1a, 0x04, 0xa5}})

    NS_IMETHOD QueryInterface(const nsIID& iid, void** result) = 0;
    NS_IMETHOD_(nsrefcnt) AddRef() = 0;
    NS_IMETHOD_(nsrefcnt) Release() = 0;

  protected:
    // Objects are destroyed by Release, never through an interface pointer.
    ~nsISupports() = default;
};
