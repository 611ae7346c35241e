#include "ipc/IPCMessageTypes.h"

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;

void IPCMessageTypes::registerAll(MarshallableTypeRegistrar& registrar) {
    registrar.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar.registerType(IPCConnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCConnectMarshallable>);
    registrar.registerType(IPCDisconnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
}
