# The client as a package for web developers, in OUTPUT_DIR: the classic
# script SOURCE as it is, the ES and CommonJS modules generated from it (the
# same code, its global object swapped for a private one, then exported), the
# declarations, the README and package.json with the product's version.
# cmake -DSOURCE=... -DPACKAGE_SOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -P packageclient.cmake
file(READ ${SOURCE} code)
set(tail "})(typeof window !== \"undefined\" ? window : globalThis);\n")
string(FIND "${code}" "${tail}" at REVERSE)
string(LENGTH "${code}" length)
string(LENGTH "${tail}" tailLength)
math(EXPR expected "${length} - ${tailLength}")
if(NOT at EQUAL expected)
    message(FATAL_ERROR "${SOURCE} must end with the line: ${tail}")
endif()
string(SUBSTRING "${code}" 0 ${at} body)

# npm wants three numbers; a fourth one other than 0 goes into the build metadata.
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts count)
list(GET parts 0 major)
set(minor 0)
set(patch 0)
set(tweak 0)
if(count GREATER 1)
    list(GET parts 1 minor)
endif()
if(count GREATER 2)
    list(GET parts 2 patch)
endif()
if(count GREATER 3)
    list(GET parts 3 tweak)
endif()
set(CLIENT_NPM_VERSION "${major}.${minor}.${patch}")
if(NOT tweak EQUAL 0)
    string(APPEND CLIENT_NPM_VERSION "+${tweak}")
endif()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
configure_file(${SOURCE} ${OUTPUT_DIR}/idcardreader.js COPYONLY)
file(WRITE ${OUTPUT_DIR}/idcardreader.mjs
     "// Generated from idcardreader.js ${VERSION}: the same code as an ES module.\n"
     "const scope = {};\n"
     "${body}"
     "})(scope);\n"
     "export const IDCardReader = scope.IDCardReader;\n"
     "export const BridgeError = scope.BridgeError;\n"
     "export default IDCardReader;\n")
file(WRITE ${OUTPUT_DIR}/idcardreader.cjs
     "// Generated from idcardreader.js ${VERSION}: the same code as a CommonJS module.\n"
     "\"use strict\";\n"
     "const scope = {};\n"
     "${body}"
     "})(scope);\n"
     "Object.defineProperty(exports, \"__esModule\", { value: true });\n"
     "exports.IDCardReader = scope.IDCardReader;\n"
     "exports.BridgeError = scope.BridgeError;\n"
     "exports.default = scope.IDCardReader;\n")
configure_file(${PACKAGE_SOURCE_DIR}/idcardreader.d.ts ${OUTPUT_DIR}/idcardreader.d.ts COPYONLY)
# The same declarations for require(): TypeScript wants them beside the CommonJS entry.
configure_file(${PACKAGE_SOURCE_DIR}/idcardreader.d.ts ${OUTPUT_DIR}/idcardreader.d.cts COPYONLY)
configure_file(${PACKAGE_SOURCE_DIR}/README.md ${OUTPUT_DIR}/README.md @ONLY)
configure_file(${PACKAGE_SOURCE_DIR}/global.d.ts ${OUTPUT_DIR}/global.d.ts COPYONLY)
configure_file(${PACKAGE_SOURCE_DIR}/package.json.in ${OUTPUT_DIR}/package.json @ONLY)
