#include "axbindable.h"

namespace {
// Constant-initialised, so set before any module initialiser runs.
AxBindable::AggregateMaker safetyMarking = nullptr;
} // namespace

void AxBindable::setSafetyMarking(AggregateMaker maker) {
    safetyMarking = maker;
}

AxAggregated* AxBindable::createSafetyMarking() {
    return safetyMarking ? safetyMarking() : nullptr;
}
