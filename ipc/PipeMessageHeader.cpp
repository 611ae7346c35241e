#include "ipc/PipeMessageHeader.h"

PipeMessageHeader::~PipeMessageHeader() = default;
