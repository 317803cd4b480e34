# The writer of the version's source (core/bridge/kxversion.cmake) on the
# build numbers it may meet, run as `cmake -P` with SCRIPT, TEMPLATE and
# SOURCE_DIR (the source tree) given: an explicit number is written as it
# is, leading zeros do not turn it octal, a tree without git gets 0, a git
# tree its commit count, and a number past 2^31 - 1 or one that is no
# number is refused. Works in a temporary folder of its own.
set(temporary "$ENV{TMPDIR}")
if(temporary STREQUAL "")
  set(temporary /tmp)
endif()
string(RANDOM LENGTH 8 suffix)
set(work "${temporary}/kx-versioncheck-${suffix}")
file(MAKE_DIRECTORY ${work}/nogit)

function(kx_version_case number tree expected)
  file(REMOVE ${work}/out.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=1.2.3 "-DBUILD_NUMBER=${number}" -DSOURCE_DIR=${tree}
    -DTEMPLATE=${TEMPLATE} -DOUTPUT=${work}/out.cpp -P ${SCRIPT} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(expected STREQUAL "refused")
    if(result EQUAL 0)
      message(SEND_ERROR "the build number \"${number}\" was taken")
    endif()
    return()
  endif()
  if(NOT result EQUAL 0 OR NOT EXISTS ${work}/out.cpp)
    message(SEND_ERROR "the build number \"${number}\" was refused")
    return()
  endif()
  file(READ ${work}/out.cpp text)
  if(NOT text MATCHES "kKXBuildNumber = ${expected};" OR NOT text MATCHES "kKXProductVersion\\[\\] = \"1\\.2\\.3\";")
    message(SEND_ERROR "the build number \"${number}\" should give ${expected}:\n${text}")
  endif()
endfunction()

kx_version_case(417 ${work}/nogit 417)
kx_version_case(0042 ${work}/nogit 42)
kx_version_case(000000000000007 ${work}/nogit 7)
kx_version_case(2147483647 ${work}/nogit 2147483647)
kx_version_case("" ${work}/nogit 0)
kx_version_case(2147483648 ${work}/nogit refused)
kx_version_case(99999999999 ${work}/nogit refused)
kx_version_case(12a ${work}/nogit refused)
find_program(git git)
if(git)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} rev-list --count HEAD OUTPUT_VARIABLE count
    RESULT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(counted EQUAL 0)
    kx_version_case("" ${SOURCE_DIR} ${count})
  endif()
endif()
file(REMOVE_RECURSE ${work})
