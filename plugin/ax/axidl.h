#pragma once

#include <QByteArray>

class AxFactory;

// The interface definition (.idl) of a plug-in's ActiveX face, written from
// its classes' meta-objects: the type library "<module>Lib" with, per class,
// the dispatch interface of its script members (AxMembers), its events
// interface and the component class, plus the geometry records and the
// MousePointer and FocusPolicy enumerations every type library of the layer
// carries. The build compiles it into the type library bound to the DLL, and
// DumpIDL writes it again from the DLL: both come from this one function.
namespace AxIdl {

QByteArray write(const AxFactory& factory);

// The IDL type of a script type ("BSTR" for QString); empty for none.
QByteArray typeName(int metaType);

} // namespace AxIdl
