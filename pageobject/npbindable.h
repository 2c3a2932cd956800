#pragma once

#include <QString>

// What the plug-in layer tells an object it creates for an embedding, beside
// the object's own meta-object: a mix-in base of scriptable classes. Holds no
// NPAPI types, so other front ends can feed the same calls.
class NpBindable {
public:
    virtual ~NpBindable() = default;

    // The embedding page's origin as the host reports it ("https://host:port"),
    // or the page's address when the host offers only that; empty when the
    // host tells neither. Called before the page can reach the object.
    virtual void setPageOrigin(const QString& origin) { Q_UNUSED(origin); }
};
