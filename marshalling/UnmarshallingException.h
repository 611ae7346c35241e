#pragma once

#include <string>

#include "util/Exception.h"

namespace quarl_communication_dataflow {

// An object or attribute that could not be read as declared. Exception is a
// virtual base so that classes combining several exception kinds share one
// message.
class UnmarshallingException : public virtual quarl_util::Exception {
  public:
    UnmarshallingException();
    explicit UnmarshallingException(const std::wstring& message);
};

}  // namespace quarl_communication_dataflow
