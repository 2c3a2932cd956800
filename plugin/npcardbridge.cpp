// What npCardBridge declares to browsers: its name, description and the one
// class pages embed, and its log inside a browser that has no Qt of its own.
#include "idcardreader.h"
#include "npfactory.h"
#include "pluginlog.h"

namespace {
class CardBridgeFactory : public NpFactory {
public:
    CardBridgeFactory()
        : NpFactory("KELVAN IDCardReader Plugin", "A  plug-in to support Varnel id card reader",
                    {NpClass::of<IDCardReader>()}) {}

    void startingApplication() const override { PluginLog::install(); }
    // The handler lives in this library, which the browser may unload next.
    void stoppingApplication() const override { PluginLog::restore(); }
};
} // namespace

const NpFactory& npFactory() {
    static const CardBridgeFactory factory;
    return factory;
}
