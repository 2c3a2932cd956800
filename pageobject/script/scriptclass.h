#pragma once

class QObject;
struct QMetaObject;

// One class a host offers to pages: its meta-object, whose class information
// names it to the host (MIME types, COM ids), and how to make one. Every host
// declares its classes with this same pair.
struct ScriptClass {
    const QMetaObject* metaObject;
    QObject* (*create)();

    template <typename T> static ScriptClass of() {
        return {&T::staticMetaObject, []() -> QObject* { return new T; }};
    }
};
