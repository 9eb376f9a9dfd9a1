# The build option ZANTOR_LINK_CERTIFICATE: a DER certificate it names is
# what the resource compiles in; a missing file or one that is no DER
# certificate stops the configuration; left empty, the TEST certificate of
# the build tree is used.
#
#   cmake -DSOURCE_DIR=... -DTEST_CERTIFICATE=... -P this file
# (with -DCASE=... it runs one case in a process of its own, in WORK_DIR)

if(DEFINED CASE)
  set(PROJECT_SOURCE_DIR "${SOURCE_DIR}")
  set(CMAKE_BINARY_DIR "${WORK_DIR}/${CASE}")
  include("${SOURCE_DIR}/mux/link_certificate.cmake")
  set(ZANTOR_LINK_CERTIFICATE "${CERT}")
  zantor_select_link_certificate(chosen)
  zantor_write_link_certificate_qrc("${chosen}" "${WORK_DIR}/${CASE}/mux_cert.qrc")
  return()
endif()

set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp "/tmp")
endif()
string(RANDOM LENGTH 12 tag)
set(WORK_DIR "${tmp}/zantor-link-certificate-${tag}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(real "${WORK_DIR}/real-link.der")
file(COPY_FILE "${TEST_CERTIFICATE}" "${real}")
set(pem "${WORK_DIR}/real-link.pem")
file(WRITE "${pem}" "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n")

function(run_case name cert expect_ok expect_text compiled_in)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE=${name} -DCERT=${cert} -DSOURCE_DIR=${SOURCE_DIR} -DWORK_DIR=${WORK_DIR}
      -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: configuration failed: ${out}${err}")
  endif()
  if(NOT expect_ok AND result EQUAL 0)
    message(FATAL_ERROR "${name}: configuration accepted a bad certificate")
  endif()
  if(NOT "${out}${err}" MATCHES "${expect_text}")
    message(FATAL_ERROR "${name}: expected \"${expect_text}\" in: ${out}${err}")
  endif()
  if(expect_ok)
    file(READ "${WORK_DIR}/${name}/mux_cert.qrc" qrc)
    string(FIND "${qrc}" "<file alias=\"1.cer\">${compiled_in}</file>" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: the resource does not compile in ${compiled_in}: ${qrc}")
    endif()
  endif()
endfunction()

run_case(real "${real}" TRUE "" "${real}")
run_case(missing "${WORK_DIR}/no-such.der" FALSE "no such file" "")
run_case(pem "${pem}" FALSE "not a DER-encoded X.509 certificate" "")
# Empty: the TEST certificate, made in the (case's own) build tree.
run_case(test "" TRUE "" "${WORK_DIR}/test/etc/test-tls/link-cert.der")
file(REMOVE_RECURSE "${WORK_DIR}")
