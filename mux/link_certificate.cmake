# The certificate the TLS network link carries compiled in (resource
# ":/cert/1.cer", DER).
#
# A delivered build names the real certificate with the cache option
# ZANTOR_LINK_CERTIFICATE (a DER file; it is checked here). Left empty, as
# for development builds, a TEST key and a self-signed TEST certificate are
# made once per build tree with the GOST engine; the key stays in the build
# tree and a setting names it. The private key of a real certificate is
# never part of the build.

set(ZANTOR_LINK_CERTIFICATE "" CACHE FILEPATH
  "Certificate (DER) the TLS link compiles in; empty: a TEST certificate made for this build tree")

# Sets <out_var> to the certificate file to compile in.
function(zantor_select_link_certificate out_var)
  find_program(ZANTOR_OPENSSL_PROGRAM openssl REQUIRED)
  if(NOT ZANTOR_LINK_CERTIFICATE STREQUAL "")
    get_filename_component(cert "${ZANTOR_LINK_CERTIFICATE}" ABSOLUTE)
    if(NOT EXISTS "${cert}" OR IS_DIRECTORY "${cert}")
      message(FATAL_ERROR "ZANTOR_LINK_CERTIFICATE: no such file: ${cert}")
    endif()
    execute_process(
      COMMAND "${ZANTOR_OPENSSL_PROGRAM}" x509 -inform DER -in "${cert}" -noout
      RESULT_VARIABLE check_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT check_result EQUAL 0)
      message(FATAL_ERROR "ZANTOR_LINK_CERTIFICATE: not a DER-encoded X.509 certificate: ${cert}")
    endif()
    set(${out_var} "${cert}" PARENT_SCOPE)
    return()
  endif()

  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(WARNING "The TLS link compiles in a TEST certificate: set ZANTOR_LINK_CERTIFICATE for a delivered build")
  endif()
  set(test_dir "${CMAKE_BINARY_DIR}/etc/test-tls")
  set(gost_conf "${PROJECT_SOURCE_DIR}/etc/openssl-gost.cnf")
  if(NOT EXISTS "${test_dir}/link-cert.der")
    file(MAKE_DIRECTORY "${test_dir}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "OPENSSL_CONF=${gost_conf}"
        "${ZANTOR_OPENSSL_PROGRAM}" genpkey -algorithm gost2012_256 -pkeyopt paramset:A
        -out "${test_dir}/link-key.pem"
      RESULT_VARIABLE key_result OUTPUT_QUIET ERROR_VARIABLE key_error)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "OPENSSL_CONF=${gost_conf}"
        "${ZANTOR_OPENSSL_PROGRAM}" req -new -x509 -key "${test_dir}/link-key.pem"
        -subj "/CN=zantor TEST link CA" -days 3650
        -addext "basicConstraints=critical,CA:TRUE"
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
        -outform DER -out "${test_dir}/link-cert.der"
      RESULT_VARIABLE cert_result OUTPUT_QUIET ERROR_VARIABLE cert_error)
    if(NOT key_result EQUAL 0 OR NOT cert_result EQUAL 0)
      file(REMOVE "${test_dir}/link-key.pem" "${test_dir}/link-cert.der")
      message(FATAL_ERROR "Cannot make the TEST TLS certificate with the GOST engine "
        "(libengine-gost-openssl installed?): ${key_error} ${cert_error}")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "OPENSSL_CONF=${gost_conf}"
        "${ZANTOR_OPENSSL_PROGRAM}" x509 -inform DER -in "${test_dir}/link-cert.der"
        -out "${test_dir}/link-cert.pem"
      OUTPUT_QUIET ERROR_QUIET)
  endif()
  set(${out_var} "${test_dir}/link-cert.der" PARENT_SCOPE)
endfunction()

# Writes the resource file <qrc> that compiles <certificate> in as 1.cer.
function(zantor_write_link_certificate_qrc certificate qrc)
  file(WRITE "${qrc}.in"
    "<RCC>\n  <qresource prefix=\"/cert\">\n    <file alias=\"1.cer\">${certificate}</file>\n  </qresource>\n</RCC>\n")
  configure_file("${qrc}.in" "${qrc}" COPYONLY)
endfunction()
