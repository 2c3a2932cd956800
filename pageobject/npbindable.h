#pragma once

#include <QString>
#include <QStringList>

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
    // For hosts that name more than one page around the object (a frame's own
    // document and the window's top page): the object serves only when each is
    // allowed. An object that cannot weigh several gets none, and refuses.
    virtual void setPageOrigins(const QStringList& pages) {
        setPageOrigin(pages.size() == 1 ? pages.first() : QString());
    }
};
