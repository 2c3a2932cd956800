#pragma once

// The product's fixed identifiers, generated once and never changed between
// builds or versions: pages and registrations refer to the class id. Plain
// string macros, so that moc (class information), C++ and the Windows type
// library and registration all take them from here.

#define CARDBRIDGE_CLASS_ID "{E0138154-0001-4140-8B62-D5722C4CDAB4}"
#define CARDBRIDGE_INTERFACE_ID "{55DBFC4A-F952-418A-A42A-B937AEFADC61}"
#define CARDBRIDGE_EVENTS_ID "{9DE5F03F-82A3-417A-A2F9-7AF063F4ACED}"
#define CARDBRIDGE_TYPELIB_ID "{92140F13-BCF7-4F1A-B413-E30B9F42D497}"
#define CARDBRIDGE_APP_ID "{B56AFF78-5551-4642-B6A9-EFA362062408}"

// The MIME type pages embed the reader object with: type:extension:description.
#define CARDBRIDGE_MIME_TYPE "application/idcard-reader:idr:KELVAN idcard reader"
