#pragma once

#include <QtGlobal>

// One export macro for every class and function the reader library offers.
#if defined(VR7400READER_LIBRARY)
#define VR7400READER_EXPORT Q_DECL_EXPORT
#else
#define VR7400READER_EXPORT Q_DECL_IMPORT
#endif
