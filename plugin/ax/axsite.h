#pragma once

#include <QString>
#include <QStringList>

#include <unknwn.h>

// The addresses of the pages around an ActiveX object, from a site its host
// gives it (IObjectWithSite::SetSite, IOleObject::SetClientSite), asked the ways
// containers answer: the web browser service of the site (IServiceProvider,
// SID_SWebBrowserApp, IWebBrowser2::LocationURL), which a browser's sites offer,
// the script engine's site of `new ActiveXObject` too, and which names the
// window's top page; and the document the object sits in, whose "URL" property
// is its frame's address: the client site's container, or the site's container
// service (SID_SContainerDispatch).
namespace AxSite {

// The frame's document first, then the browser's page; each only where the site
// names it. Empty when the site answers neither way: a desktop program's form,
// for one, or a host that hides the page. The caller refuses such a site, and
// serves a page only when every address is allowed: a frame from elsewhere
// inside an allowed page is refused.
QStringList pageAddresses(IUnknown* site);

// The host program as a file address ("file:///C:/Program Files/x.exe"): an
// object that no host ever placed on a site counts as local.
QString hostAddress();

} // namespace AxSite
