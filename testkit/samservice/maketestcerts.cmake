# Makes the test certificate authority, a server certificate it signs and a self-signed one, all
# for 127.0.0.1 and localhost, in DIR. Run with: cmake -DOPENSSL=... -DDIR=... -P maketestcerts.cmake
# The keys exist only in the build tree; the authority's own key is deleted once it has signed.
file(MAKE_DIRECTORY ${DIR})
set(curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
set(names "subjectAltName=IP:127.0.0.1,DNS:localhost")

function(run)
    execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${DIR}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN}: ${error}")
    endif()
endfunction()

file(WRITE ${DIR}/server.ext "${names}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
run(req -x509 ${curve} -keyout ca.key -out ca.pem -days 3650 -subj "/CN=CardBridge test authority"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run(req ${curve} -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
run(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 825
    -extfile server.ext -out server.pem)
run(req -x509 ${curve} -keyout selfsigned.key -out selfsigned.pem -days 825 -subj "/CN=127.0.0.1"
    -addext "${names}")
file(REMOVE ${DIR}/ca.key ${DIR}/server.csr ${DIR}/server.ext)
