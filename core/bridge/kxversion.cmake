# Writes the version's source (cmake -P, run by the build): TEMPLATE filled
# with VERSION and the build number into OUTPUT, which keeps its time stamp
# when nothing changed. BUILD_NUMBER empty: the commit count of SOURCE_DIR's
# git history, 0 when git or the history is not there. DEPFILE, if given,
# receives OUTPUT's dependencies in make's form: the files git changes when
# the history's head moves (a commit, a checkout, a reset), so the build
# counts again then and only then.
set(KX_BUILD_NUMBER_VALUE "${BUILD_NUMBER}")
set(KX_VERSION_DEPENDS "")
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
  if(KX_GIT AND DEFINED DEPFILE)
    # HEAD (a checkout, or a commit on no branch) and its log (every move of
    # it in this working tree); the branch's own file while it has one (a
    # commit replaces it), else the packed references and the folder where
    # the next commit writes it. Per working tree where git keeps them so:
    # another tree's commits on the same history touch none of these.
    execute_process(COMMAND ${KX_GIT} -C ${SOURCE_DIR} symbolic-ref -q HEAD OUTPUT_VARIABLE branch
      RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(paths --git-path HEAD --git-path logs/HEAD)
    if(result EQUAL 0 AND NOT branch STREQUAL "")
      list(APPEND paths --git-path ${branch} --git-path packed-refs)
    endif()
    execute_process(COMMAND ${KX_GIT} -C ${SOURCE_DIR} rev-parse --path-format=absolute ${paths}
      OUTPUT_VARIABLE found RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result EQUAL 0)
      string(REPLACE "\n" ";" found "${found}")
      list(LENGTH found count)
      if(count GREATER_EQUAL 2)
        list(GET found 0 head)
        list(GET found 1 log)
        list(APPEND KX_VERSION_DEPENDS ${head})
        if(EXISTS ${log})
          list(APPEND KX_VERSION_DEPENDS ${log})
        endif()
      endif()
      if(count EQUAL 4)
        list(GET found 2 ref)
        list(GET found 3 packed)
        if(EXISTS ${ref})
          list(APPEND KX_VERSION_DEPENDS ${ref})
        else()
          if(EXISTS ${packed})
            list(APPEND KX_VERSION_DEPENDS ${packed})
          endif()
          get_filename_component(folder ${ref} DIRECTORY)
          if(IS_DIRECTORY ${folder})
            list(APPEND KX_VERSION_DEPENDS ${folder})
          endif()
        endif()
      endif()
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
if(DEFINED DEPFILE)
  # Make's form: spaces in a path escaped.
  set(rule "")
  foreach(path IN LISTS KX_VERSION_DEPENDS)
    string(REPLACE " " "\\ " path "${path}")
    string(APPEND rule " ${path}")
  endforeach()
  string(REPLACE " " "\\ " target "${OUTPUT}")
  file(WRITE ${DEPFILE} "${target}:${rule}\n")
endif()
