# kx_glob(VAR [RECURSE] PATTERN...): the files matching the patterns (as
# file(GLOB) or, with RECURSE, file(GLOB_RECURSE)), and a new configure when
# that list may have changed.
#
# The developer build checks the patterns again at every build (CMake's
# CONFIGURE_DEPENDS: a step that runs each time, cheap beside an edit's
# compile, and an editor's own files in a source folder cost nothing). The
# other builds make no step of it, so that a build with nothing changed runs
# no step at all (a later ./run.sh starts kx at once): each folder searched
# is a configure dependency instead. A folder's time changes when a file in
# it is added, removed or renamed, which re-runs CMake at the next build; a
# file only written leaves it alone. With RECURSE, the folders searched are
# those holding a match and the ones above them up to the pattern's folder:
# a new folder of sources shows in the folder above it.
function(kx_glob var)
  cmake_parse_arguments(PARSE_ARGV 1 KX_GLOB "RECURSE" "" "")
  set(mode GLOB)
  if(KX_GLOB_RECURSE)
    set(mode GLOB_RECURSE)
  endif()
  if(KX_DEV_BUILD)
    file(${mode} found CONFIGURE_DEPENDS ${KX_GLOB_UNPARSED_ARGUMENTS})
    set(${var} ${found} PARENT_SCOPE)
    return()
  endif()
  file(${mode} found ${KX_GLOB_UNPARSED_ARGUMENTS})
  set(folders "")
  foreach(pattern IN LISTS KX_GLOB_UNPARSED_ARGUMENTS)
    get_filename_component(folder ${pattern} DIRECTORY)
    if(folder MATCHES "[][*?]")
      # A pattern in the folder's last part (xmpp/*/*.cpp): the folder
      # above and each folder that matches.
      get_filename_component(above ${folder} DIRECTORY)
      list(APPEND folders ${above})
      file(GLOB matches LIST_DIRECTORIES true ${folder})
      foreach(match IN LISTS matches)
        if(IS_DIRECTORY ${match})
          list(APPEND folders ${match})
        endif()
      endforeach()
    else()
      list(APPEND folders ${folder})
    endif()
    if(KX_GLOB_RECURSE)
      foreach(file IN LISTS found)
        get_filename_component(holder ${file} DIRECTORY)
        string(FIND "${holder}" "${folder}/" at)
        while(at EQUAL 0)
          list(APPEND folders ${holder})
          get_filename_component(holder ${holder} DIRECTORY)
          string(FIND "${holder}" "${folder}/" at)
        endwhile()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    # A dependency that is not there would re-run CMake at every build.
    if(IS_DIRECTORY ${folder})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder})
    endif()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
