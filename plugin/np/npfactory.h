#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "scriptclass.h"

// One class a plug-in offers to browsers; its class information "MIMEType"
// lists the types it serves.
using NpClass = ScriptClass;

// One MIME entry of a class: "type:extension:description".
struct NpMimeType {
    QByteArray type;
    QByteArray extension;
    QByteArray description;
};

// What a plug-in declares to the browser: its name, description and classes.
// The plug-in defines npFactory() to return its one factory.
class NpFactory {
public:
    NpFactory(const QByteArray& name, const QByteArray& description, const QList<NpClass>& classes);
    virtual ~NpFactory() = default;

    const QByteArray& name() const { return name_; }
    const QByteArray& description() const { return description_; }
    // Every class's entries joined with ";", the form browsers read on Unix.
    const QByteArray& mimeDescription() const { return mimeDescription_; }
    // The entries of one class information text, split at ";" and ":".
    static QList<NpMimeType> mimeTypes(const QByteArray& classInfo);

    // The class serving the type (matched without regard to case), or null
    // when no class declares it.
    const NpClass* classFor(const QByteArray& mimeType) const;

    // The start-up of the first embedding, when the process has no Qt
    // application: called just before the layer creates one.
    virtual void startingApplication() const {}
    // The library is about to go, with the application the layer created.
    virtual void stoppingApplication() const {}

private:
    QByteArray name_;
    QByteArray description_;
    QByteArray mimeDescription_;
    QList<QPair<QByteArray, NpClass>> types_;
};

// Defined once by the plug-in.
const NpFactory& npFactory();
