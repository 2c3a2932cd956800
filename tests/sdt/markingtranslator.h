#pragma once

#include <QCoreApplication>
#include <QTranslator>

// Marks every text the given class passes through its translation function,
// so a test sees which log texts are translated and in which context.
class MarkingTranslator : public QTranslator {
public:
    explicit MarkingTranslator(const char* context) : context(context) {
        QCoreApplication::installTranslator(this);
    }
    ~MarkingTranslator() override { QCoreApplication::removeTranslator(this); }
    bool isEmpty() const override { return false; }
    QString translate(const char* inContext, const char* source, const char* = nullptr,
                      int = -1) const override {
        if (qstrcmp(inContext, context) != 0)
            return QString();
        return '<' + QString::fromUtf8(source) + '>';
    }

private:
    const char* context;
};
