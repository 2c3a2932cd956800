#pragma once

#include <QByteArray>

// The maker's reader on libusb's default context, answering from a script
// instead of a bus: linking this into a program replaces the libusb calls the
// reader makes on the default context (open by ids, claim, bulk transfers,
// close); every other context is passed on to the real libusb.
//
// Each IN transfer takes the next 64 bytes of the script (a shorter rest
// gives a short packet); once it is used up, every IN transfer times out at
// once. OUT transfers are accepted and counted. Nothing waits.
namespace ScriptedUsb {

void setPresent(bool present);
void setScript(const QByteArray& inStream);
int outTransfers();
// Handles opened and not yet closed, and default contexts not yet exited.
int openHandles();
int openContexts();

} // namespace ScriptedUsb
