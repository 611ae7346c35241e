#include "agent/PipeSecurity.h"

namespace quarl_agent {

std::wstring agentPipeSecurity(bool asService) {
    return std::wstring(asService ? L"O:SY" : L"O:BA") +
           L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
}

}  // namespace quarl_agent
