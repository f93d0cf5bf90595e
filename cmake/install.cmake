# `make install`: the binaries into PREFIX/bin; the Python tools with their package into
# PREFIX/lib/bidgp, each linked from PREFIX/bin (a tool finds the package beside its own
# resolved path), the engine module's package bidgp beside it; manual pages made from the --help texts by help2man into
# PREFIX/share/man/man1.
set(BIDGP_BINARIES bidgp bidgp-predict bidgp-prune bidgp-merge bidgp-show bidgp-check)
install(TARGETS ${BIDGP_BINARIES} RUNTIME DESTINATION bin)

file(GLOB BIDGP_PY_TOOLS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/tools/bidgp-*)
set(BIDGP_PY_NAMES "")
foreach(tool ${BIDGP_PY_TOOLS})
  get_filename_component(name ${tool} NAME)
  list(APPEND BIDGP_PY_NAMES ${name})
endforeach()
# `make deb` (cmake/deb.cmake) lays the tools out as `pip install` does instead: their package
# beside the estimator's in Debian's Python folder, the scripts inside it, and in bin a
# launcher of each.
option(BIDGP_DEB "Install as the Debian package of `make deb` lays files out" OFF)
if(NOT BIDGP_DEB)
  install(PROGRAMS ${BIDGP_PY_TOOLS} DESTINATION lib/bidgp)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/bidgptools DESTINATION lib/bidgp
          PATTERN __pycache__ EXCLUDE)
  # The engine module and its package beside the tools' package: the tools read the solution
  # files and the files' numbers through it (bidgptools/core.py finds it there).
  if(BIDGP_PYTHON)
    file(GLOB BIDGP_PACKAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/bidgp/*.py)
    install(TARGETS _core LIBRARY DESTINATION lib/bidgp/bidgp)
    install(FILES ${BIDGP_PACKAGE_SOURCES} DESTINATION lib/bidgp/bidgp)
  endif()
  # The prefix is read when installing, so `cmake --install --prefix` and DESTDIR both apply.
  install(CODE "
    foreach(name ${BIDGP_PY_NAMES})
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${name}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK ../lib/bidgp/\${name} \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ../lib/bidgp/\${name}\")
    endforeach()")
endif()

# The version the binaries print, read from the one place that holds it.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/files/cli.h version_line REGEX "kBidgpVersion = ")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" BIDGP_VERSION "${version_line}")

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  if(BIDGP_DEB)
    message(FATAL_ERROR "the Debian package carries manual pages: install help2man")
  endif()
  message(WARNING "help2man not found: no manual pages (scripts/setup.sh installs it)")
  return()
endif()
set(what_bidgp "train and test a classifier of bidding programs")
set(what_bidgp-predict "apply a saved classifier to patterns")
set(what_bidgp-prune "remove the agents of a saved classifier that do not help on its training set")
set(what_bidgp-merge "combine saved classifiers into one, with unique ids")
set(what_bidgp-show "print the programs of a saved classifier in register notation")
set(what_bidgp-check "check a pattern file")
set(what_bidgp-report "summarise the log of a bidgp run")
set(what_bidgp-plot "draw the log of a bidgp run")
set(what_bidgp-sweep "run bidgp over seeds and parameter grids")
set(what_bidgp-scale "scale the features of pattern files")
set(what_bidgp-fit "train, prune and combine classifiers from a CSV or pattern file in one command")
set(what_bidgp-data "import CSV files as pattern files and name predicted classes")
set(pages "")
foreach(name ${BIDGP_BINARIES} ${BIDGP_PY_NAMES})
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  set(opts --no-info --output=${page})
  if(DEFINED what_${name})
    list(APPEND opts "--name=${what_${name}}")
  endif()
  if(TARGET ${name})
    set(prog $<TARGET_FILE:${name}>)
    set(deps ${name})
  else()
    # The Python tools' --version differs between them; the pages carry the project's.
    set(prog ${CMAKE_SOURCE_DIR}/tools/${name})
    set(deps ${prog} ${CMAKE_SOURCE_DIR}/tools/bidgptools)
    list(APPEND opts "--version-string=${BIDGP_VERSION}")
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} ${opts} ${prog}
    DEPENDS ${deps} VERBATIM)
  list(APPEND pages ${page})
endforeach()
add_custom_target(manpages ALL DEPENDS ${pages})
if(BIDGP_DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/deb.cmake)
else()
  install(FILES ${pages} DESTINATION share/man/man1)
endif()
