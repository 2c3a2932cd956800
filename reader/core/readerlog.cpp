/*
 * Defines the logging category once and hands it out by reference.
 */
#include "readerlog.h"

Q_LOGGING_CATEGORY(readerCategory, "vr7400reader")

const QLoggingCategory& readerLog() {
    return readerCategory();
}
