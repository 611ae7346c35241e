#pragma once

// A group of requests loaded together. Channels only store and hand back the
// group they are given; this layer defines no methods of its own on it.

#include "xpcom/nsISupports.h"

class nsILoadGroup : public nsISupports {
  public:
    NS_DECLARE_IID({0x17b57fef, 0x67e1, 0x44a2, {0xa1, 0xc6, 0x78, 0x73, 0x5b, 0xc1, 0x51, 0x70}})

  protected:
    ~nsILoadGroup() = default;
};
