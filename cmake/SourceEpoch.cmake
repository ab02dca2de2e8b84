# source_epoch(VARIABLE SOURCE_DIR PURPOSE): sets VARIABLE to the package's fixed
# time in seconds since 1970 (UTC): SOURCE_DATE_EPOCH when set, else the time of
# SOURCE_DIR's commit. Without either, the build fails, naming PURPOSE.
function(source_epoch variable source_dir purpose)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(epoch "")
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${purpose} needs a fixed time: set SOURCE_DATE_EPOCH or build from git")
  endif()
  set(${variable} "${epoch}" PARENT_SCOPE)
endfunction()
