#pragma once

#include <QString>

#include <unknwn.h>

// The address of the page around an ActiveX object, from a site its host gives
// it (IObjectWithSite::SetSite, IOleObject::SetClientSite), asked the ways
// containers answer: the web browser service of the site (IServiceProvider,
// SID_SWebBrowserApp, IWebBrowser2::LocationURL), which a browser's sites offer,
// the script engine's site of `new ActiveXObject` too; else the site's
// container, the document whose "URL" property is the page's address.
namespace AxSite {

// Empty when the site answers neither way: a desktop program's form, for one,
// or a host that hides the page. The caller refuses such a site.
QString pageAddress(IUnknown* site);

// The host program as a file address ("file:///C:/Program Files/x.exe"): an
// object that no host ever placed on a site counts as local.
QString hostAddress();

} // namespace AxSite
