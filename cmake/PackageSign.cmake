# Run by the release package's install step, in the staging folder: signs
# cleaner.exe with Authenticode when a certificate is configured, then writes
# SHA256SUMS over the package's files.
#
# Set before it runs (install(CODE) in CMakeLists.txt): PACKAGE_DIR, the staging
# folder; SOURCE_DIR; OSSLSIGNCODE; and the signing settings CLEANER_SIGN_PKCS12
# with CLEANER_SIGN_PASSWORD_FILE, or CLEANER_SIGN_CERT with CLEANER_SIGN_KEY (and
# optionally CLEANER_SIGN_PASSWORD_FILE for the key), each from the cache or, when
# empty there, from the environment variable of the same name.

foreach(name CLEANER_SIGN_PKCS12 CLEANER_SIGN_PASSWORD_FILE CLEANER_SIGN_CERT CLEANER_SIGN_KEY)
  if("${${name}}" STREQUAL "" AND DEFINED ENV{${name}})
    set(${name} "$ENV{${name}}")
  endif()
endforeach()

set(exe "${PACKAGE_DIR}/cleaner.exe")
set(credentials)
if(NOT CLEANER_SIGN_PKCS12 STREQUAL "")
  set(credentials -pkcs12 "${CLEANER_SIGN_PKCS12}")
elseif(NOT CLEANER_SIGN_CERT STREQUAL "" AND NOT CLEANER_SIGN_KEY STREQUAL "")
  set(credentials -certs "${CLEANER_SIGN_CERT}" -key "${CLEANER_SIGN_KEY}")
elseif(NOT CLEANER_SIGN_CERT STREQUAL "" OR NOT CLEANER_SIGN_KEY STREQUAL "")
  message(FATAL_ERROR "signing needs both CLEANER_SIGN_CERT and CLEANER_SIGN_KEY")
endif()

if(credentials)
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "a certificate is configured, but osslsigncode was not found")
  endif()
  if(NOT CLEANER_SIGN_PASSWORD_FILE STREQUAL "")
    list(APPEND credentials -readpass "${CLEANER_SIGN_PASSWORD_FILE}")
  endif()
  # The signing time is the commit's time, so that two signed builds of one
  # commit give the same bytes.
  include("${CMAKE_CURRENT_LIST_DIR}/SourceEpoch.cmake")
  source_epoch(epoch "${SOURCE_DIR}" "signing")
  file(REMOVE "${exe}.signed")
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign ${credentials} -h sha256 -n "Registration cleaner"
            -time "${epoch}" -in "${exe}" -out "${exe}.signed"
    RESULT_VARIABLE sign_result OUTPUT_VARIABLE sign_output ERROR_VARIABLE sign_output)
  if(NOT sign_result EQUAL 0)
    message(FATAL_ERROR "osslsigncode could not sign cleaner.exe:\n${sign_output}")
  endif()
  file(RENAME "${exe}.signed" "${exe}")
  message(NOTICE "cleaner.exe signed (SHA-256, signing time ${epoch})")
else()
  message(NOTICE "cleaner.exe is not signed: no certificate configured (CLEANER_SIGN_PKCS12 or CLEANER_SIGN_CERT and CLEANER_SIGN_KEY)")
endif()

set(sums "")
foreach(file cleaner.exe config.ini USAGE.txt)
  file(SHA256 "${PACKAGE_DIR}/${file}" hash)
  string(APPEND sums "${hash} *${file}\n")
endforeach()
file(WRITE "${PACKAGE_DIR}/SHA256SUMS" "${sums}")
