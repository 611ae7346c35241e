#include "agent/ContentScanner.h"

namespace quarl_agent {

ContentSource::~ContentSource() = default;
ContentScanner::~ContentScanner() = default;

}  // namespace quarl_agent
