// What npCardBridge declares to ActiveX hosts: its type library and
// application identifiers and the one class pages create by its class id.
#include "axfactory.h"
#include "idcardreader.h"
#include "productids.h"

const AxFactory& axFactory() {
    static const AxFactory factory("npCardBridge", QUuid(CARDBRIDGE_TYPELIB_ID),
                                   QUuid(CARDBRIDGE_APP_ID), {AxClass::of<IDCardReader>()});
    return factory;
}
