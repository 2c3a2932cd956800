#pragma once

#include "vr7400reader_global.h"

#include <QLoggingCategory>

// The library's lines that quote a caller's arguments or card data (SIM
// numbers and the like) at a level above debug. A program that keeps such
// data out of its log turns the category off ("vr7400reader.carddata=false");
// everywhere else its lines appear as any other.
VR7400READER_EXPORT const QLoggingCategory& cardDataLog();
