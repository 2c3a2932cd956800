#pragma once

#include "vr7400reader_global.h"

#include <QLoggingCategory>

// Every line the library logs, but those of cardDataLog(): a program that
// embeds the library turns them off without silencing its own logging
// ("vr7400reader.debug=false", or "vr7400reader*=false" for both categories).
VR7400READER_EXPORT const QLoggingCategory& readerLog();
