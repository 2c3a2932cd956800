#pragma once

#include "npapi.h"

#include <QString>

class QObject;

// One embedding of the plug-in in a page: the object made for it, which it
// owns, and that object's scriptable face, made on the page's first request.
class NpInstance {
public:
    NpInstance(NPP npp, QObject* object);
    // Lets go of the scriptable face (the browser may still hold it: it then
    // answers nothing) and deletes the object.
    ~NpInstance();
    NpInstance(const NpInstance&) = delete;
    NpInstance& operator=(const NpInstance&) = delete;

    // The scriptable object with one more reference, which the caller owns.
    NPObject* scriptable();

    // Tells the object which page embeds it, when it wants to know (NpBindable).
    void reportPageOrigin();

private:
    // The document origin the browser offers, else the address of the page's
    // window (window.location.href); empty when the browser tells neither.
    // For a file page the address, which alone names the machine the file is
    // on; empty when the browser does not tell it.
    QString pageOrigin() const;
    // window.location.href; empty when the browser does not tell it.
    QString pageAddress() const;

    NPP npp_;
    QObject* object_;
    NPObject* scriptable_ = nullptr;
    bool originReported_ = false;
};
