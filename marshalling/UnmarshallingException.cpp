#include "marshalling/UnmarshallingException.h"

namespace quarl_communication_dataflow {

UnmarshallingException::UnmarshallingException()
    : quarl_util::Exception(L"Unmarshalling Exception") {}

UnmarshallingException::UnmarshallingException(const std::wstring& message)
    : quarl_util::Exception(message) {}

}  // namespace quarl_communication_dataflow
