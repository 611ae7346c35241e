#include "ipc/IPCException.h"

#include <utility>

IPCException::IPCException(std::wstring message) : quarl_util::Exception(std::move(message)) {}

IPCException::~IPCException() = default;
