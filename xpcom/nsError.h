#pragma once

// Result codes. A failure has the high bit set; NS_FAILED and NS_SUCCEEDED
// test only that bit, so unknown codes of either kind are classified right.

#include "xpcom/nscore.h"

#define NS_FAILED(rv) (((rv)&0x80000000u) != 0)
#define NS_SUCCEEDED(rv) (((rv)&0x80000000u) == 0)

constexpr nsresult NS_OK = 0;
constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001u;
constexpr nsresult NS_ERROR_NO_INTERFACE = 0x80004002u;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003u;
constexpr nsresult NS_ERROR_ABORT = 0x80004004u;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005u;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000eu;
constexpr nsresult NS_ERROR_INVALID_ARG = 0x80070057u;
constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110u;
// A class ID or contract ID that nothing is registered under.
constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154u;
// RegisterFactory for a class ID that already has a factory.
constexpr nsresult NS_ERROR_FACTORY_EXISTS = 0x8004000cu;
// A value that is not there (a category entry, a service still being made).
constexpr nsresult NS_ERROR_NOT_AVAILABLE = 0x80040111u;
// Text that is not a URI this layer can parse.
constexpr nsresult NS_ERROR_MALFORMED_URI = 0x804b000au;
// A module descriptor of a format version this runtime does not load.
constexpr nsresult NS_ERROR_MODULE_VERSION = 0x80470001u;
// A service whose construction asks for itself on the same thread.
constexpr nsresult NS_ERROR_SERVICE_CYCLE = 0x80470002u;
// A channel opened a second time, or changed after it was opened.
constexpr nsresult NS_ERROR_ALREADY_OPENED = 0x804b0049u;
