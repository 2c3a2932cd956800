/*
 * Answers the page's request for a script object and finds out which page embeds the plug-in.
 * scriptable() tries to report the origin before it hands the object out, then makes the face once
 * and keeps it. The origin comes from pageOrigin(), which falls back on pageAddress(), and ends in
 * the object's setPageOrigin().
 */
#include "npinstance.h"

#include "npbindable.h"
#include "npbrowser.h"
#include "npscriptable.h"

#include <QObject>

NpInstance::NpInstance(NPP npp, QObject* object) : npp_(npp), object_(object) {}

NpInstance::~NpInstance() {
    NpBrowser::release(scriptable_);
    delete object_;
}

NPObject* NpInstance::scriptable() {
    if (!originReported_)
        reportPageOrigin(); // the browser could not tell when the embedding began
    if (!scriptable_)
        scriptable_ = NpScriptable::create(npp_, object_);
    // The instance keeps the reference from create() until its destructor; this adds the one the
    // caller owns.
    return NpBrowser::retain(scriptable_);
}

void NpInstance::reportPageOrigin() {
    auto* bindable = dynamic_cast<NpBindable*>(object_);
    if (!bindable)
        return;
    const QString origin = pageOrigin();
    // An empty origin is passed on too, but leaves the flag unset, so the next scriptable() asks
    // the browser again.
    originReported_ = !origin.isEmpty();
    bindable->setPageOrigin(origin);
}

QString NpInstance::pageOrigin() const {
    char* origin = nullptr;
    QString reported;
    if (NpBrowser::getValue(npp_, NPNVdocumentOrigin, &origin) == NPERR_NO_ERROR && origin) {
        reported = QString::fromUtf8(origin);
        NpBrowser::free(origin); // ours to free
    }
    // Browsers report "file://" for every file page, a share's included: only
    // the address tells a page of this machine from one on another's share.
    const bool filePage = reported.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    if (!reported.isEmpty() && !filePage)
        return reported;
    const QString href = pageAddress();
    if (filePage && !href.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QString(); // cannot tell where the file lives: refused
    return href;
}

QString NpInstance::pageAddress() const {
    NPObject* window = nullptr;
    if (NpBrowser::getValue(npp_, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window)
        return QString();
    QString href;
    NPVariant location;
    if (NpBrowser::getProperty(npp_, window, "location", &location)) {
        NPVariant address;
        if (location.type == NPVariantType_Object &&
            NpBrowser::getProperty(npp_, location.value.objectValue, "href", &address)) {
            if (address.type == NPVariantType_String)
                href = QString::fromUtf8(address.value.stringValue.UTF8Characters,
                                         int(address.value.stringValue.UTF8Length));
            // Released only now, because fromUtf8() has copied the text out of the variant by this
            // point.
            NpBrowser::releaseVariant(&address);
        }
        NpBrowser::releaseVariant(&location);
    }
    NpBrowser::release(window);
    return href;
}
