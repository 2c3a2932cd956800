#pragma once

#include <QString>

#include <unknwn.h>

// The address of the page around an ActiveX object, from the site its host
// gives it (IObjectWithSite::SetSite or IOleObject::SetClientSite): the site's
// container is the document, whose "URL" property is the page's address, as
// a browser's HTML document has it.
namespace AxSite {

// Empty when the site has no container or the container no "URL": a desktop
// program's form, for one.
QString documentUrl(IUnknown* site);

// The host program as a file address ("file:///C:/Program Files/x.exe"): an
// object with no web page around it counts as local.
QString hostAddress();

} // namespace AxSite
