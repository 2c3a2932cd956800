// Makes the emulated reader available to usb-launch as "vr7400".
#include "registry.h"
#include "vr7400hidcommands.h"
#include "vr7400model.h"

USBEMU_REGISTER_MODEL(vr7400, {"vr7400",
                               "the maker's desk reader with a sample card and a SIM card "
                               "(scenario \"hidReader\")",
                               {VR7400Hid::VendorId, VR7400Hid::ProductId},
                               [] {
                                   // The scenario is read when a device is created, not at
                                   // registration, which runs during static initialisation; every
                                   // model gets settings of its own, as the scenario stands at
                                   // that moment.
                                   return std::unique_ptr<UsbEmu::DeviceModel>(
                                       new VR7400Model(VR7400Model::scenarioSettings()));
                               }})
