/*
 * Defines one logging category and shares it through cardDataLog().
 */
#include "carddatalog.h"

Q_LOGGING_CATEGORY(cardDataCategory, "vr7400reader.carddata")

const QLoggingCategory& cardDataLog() {
    return cardDataCategory();
}
