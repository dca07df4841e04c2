# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after it has installed the components
# into its staging directory, before it makes the packages from there. Does
# what Debian's packaging helpers would: strips the debugging information from
# programs and libraries, and compresses man pages and changelogs (gzip -n, so
# the same files give the same bytes).
find_program(TAVIRO_STRIP strip REQUIRED)
find_program(TAVIRO_GZIP gzip REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  if(path MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" OR path MATCHES "/share/doc/[^/]+/changelog(\\.Debian)?$")
    run(${TAVIRO_GZIP} -9nf "${path}")
  elseif(path MATCHES "\\.a$")
    run(${TAVIRO_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives "${path}")
  else()
    file(READ "${path}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      if(path MATCHES "\\.so(\\.[0-9]+)*$")
        run(${TAVIRO_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note "${path}")
      else()
        run(${TAVIRO_STRIP} --remove-section=.comment --remove-section=.note "${path}")
      endif()
    endif()
  endif()
endforeach()
