# The card reader extension's identity in Chromium and Edge: the public key in
# its manifest ("key") fixes its id, which the host accepts and the host
# manifests name. CARDBRIDGE_EXTENSION_PUBLIC_KEY names the deployer's public
# key (PEM; its private half stays with the deployer and signs the CRX);
# empty: the key in extension/manifest.json, whose id nativecaller.h holds.
set(CARDBRIDGE_EXTENSION_PUBLIC_KEY "" CACHE FILEPATH
    "The deployer's public key for the card reader extension (PEM); empty: the tree's key")

# Sets `key_var` to the key as the manifest holds it (Base64 DER) and `id_var`
# to the extension's id; both empty where the tree's key counts.
function(cardbridge_extension_identity key_var id_var)
    set(${key_var} "" PARENT_SCOPE)
    set(${id_var} "" PARENT_SCOPE)
    if(NOT CARDBRIDGE_EXTENSION_PUBLIC_KEY)
        return()
    endif()
    find_program(OPENSSL_PROGRAM openssl REQUIRED)
    set(der ${CMAKE_BINARY_DIR}/extension-public-key.der)
    execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -pubin -in ${CARDBRIDGE_EXTENSION_PUBLIC_KEY}
                            -outform DER -out ${der}
                    RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "CARDBRIDGE_EXTENSION_PUBLIC_KEY: not a public key: ${error}")
    endif()
    execute_process(COMMAND ${OPENSSL_PROGRAM} base64 -A -in ${der}
                    OUTPUT_VARIABLE key OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # The id: the first 32 hex digits of the key's SHA-256, 0-9a-f written as a-p.
    file(SHA256 ${der} hash)
    set(id "")
    foreach(i RANGE 31)
        string(SUBSTRING ${hash} ${i} 1 digit)
        math(EXPR value "0x${digit}")
        string(SUBSTRING "abcdefghijklmnop" ${value} 1 letter)
        string(APPEND id ${letter})
    endforeach()
    set(${key_var} ${key} PARENT_SCOPE)
    set(${id_var} ${id} PARENT_SCOPE)
endfunction()
