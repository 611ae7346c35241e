#pragma once

#include "marshalling/MarshallableTypeRegistrar.h"

// The IPC transport's own message set: the envelope and the connect and
// disconnect messages. Portable; registering is done once per registrar,
// before the registrar is shared.
class IPCMessageTypes {
  public:
    // Registers the envelope (321), connect (320) and disconnect (181)
    // factories with `registrar`.
    static void registerAll(quarl_communication_dataflow::MarshallableTypeRegistrar& registrar);
};
