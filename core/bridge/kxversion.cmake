# Writes the version's source (cmake -P, run by the build): TEMPLATE filled
# with VERSION and the build number into OUTPUT, which keeps its time stamp
# when nothing changed. BUILD_NUMBER empty: the commit count of SOURCE_DIR's
# git history, 0 when git or the history is not there.
set(KX_BUILD_NUMBER_VALUE "${BUILD_NUMBER}")
if(KX_BUILD_NUMBER_VALUE STREQUAL "")
  set(KX_BUILD_NUMBER_VALUE 0)
  find_program(KX_GIT git)
  if(KX_GIT)
    execute_process(COMMAND ${KX_GIT} -C ${SOURCE_DIR} rev-list --count HEAD OUTPUT_VARIABLE count
      RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result EQUAL 0 AND count MATCHES "^[0-9]+$")
      set(KX_BUILD_NUMBER_VALUE ${count})
    endif()
  endif()
endif()
if(NOT KX_BUILD_NUMBER_VALUE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the build number \"${KX_BUILD_NUMBER_VALUE}\" is not a decimal number")
endif()
# Leading zeros count for nothing (and would make an octal literal).
string(REGEX REPLACE "^0+([0-9])" "\\1" KX_BUILD_NUMBER_VALUE "${KX_BUILD_NUMBER_VALUE}")
# Past 2^31 - 1 the core's 32-bit build number cannot hold it.
string(LENGTH "${KX_BUILD_NUMBER_VALUE}" digits)
if(digits GREATER 10 OR (digits EQUAL 10 AND KX_BUILD_NUMBER_VALUE STRGREATER "2147483647"))
  message(FATAL_ERROR "the build number ${KX_BUILD_NUMBER_VALUE} is larger than 2147483647")
endif()
set(KX_PRODUCT_VERSION "${VERSION}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
