# The client as sites publish it: idcardreader-<VERSION>.js, a copy of
# SOURCE in OUTPUT_DIR, and beside it its Subresource Integrity value
# ("sha384-" and the Base64 of the SHA-384 digest) in a .sri file.
# cmake -DSOURCE=... -DOUTPUT_DIR=... -DVERSION=... -P publishclient.cmake
set(name idcardreader-${VERSION}.js)
file(MAKE_DIRECTORY ${OUTPUT_DIR})
configure_file(${SOURCE} ${OUTPUT_DIR}/${name} COPYONLY)
file(SHA384 ${OUTPUT_DIR}/${name} hex)

# Base64 of the 48 digest bytes: 16 groups of 3 bytes, 4 letters each.
set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
set(base64 "")
foreach(offset RANGE 0 90 6)
    string(SUBSTRING ${hex} ${offset} 6 group)
    math(EXPR bits "0x${group}")
    foreach(shift 18 12 6 0)
        math(EXPR index "(${bits} >> ${shift}) & 63")
        string(SUBSTRING ${alphabet} ${index} 1 letter)
        string(APPEND base64 ${letter})
    endforeach()
endforeach()
file(WRITE ${OUTPUT_DIR}/${name}.sri "sha384-${base64}\n")
