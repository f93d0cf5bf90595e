# `make deb`: one Debian package of the binaries, the tools with the Python packages they import
# (bidgptools, and bidgp with its engine module built for Debian's /usr/bin/python3) and the
# manual pages, made by CPack's DEB generator from the install rules (prefix /usr).
if(NOT BIDGP_PYTHON)
  message(FATAL_ERROR "the Debian package carries the Python package: configure with BIDGP_PYTHON=ON (pybind11-dev)")
endif()
if(IS_ABSOLUTE "${BIDGP_PYTHON_SITE}")
  message(FATAL_ERROR "BIDGP_PYTHON_SITE must be under the prefix in a Debian package, not ${BIDGP_PYTHON_SITE}")
endif()

# The tools' scripts inside their package, each run by a launcher in bin as a console script of
# `pip install` runs it (bidgptools.commands).
install(PROGRAMS ${BIDGP_PY_TOOLS} DESTINATION ${BIDGP_PYTHON_SITE}/bidgptools/_tools)
foreach(name ${BIDGP_PY_NAMES})
  string(REPLACE "-" "_" attr ${name})
  file(WRITE ${CMAKE_BINARY_DIR}/deb/bin/${name}
       "#!/usr/bin/python3\nimport sys\nfrom bidgptools.commands import ${attr}\nsys.exit(${attr}())\n")
endforeach()
foreach(name ${BIDGP_PY_NAMES})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/deb/bin/${name} DESTINATION bin)
endforeach()

# Manual pages compressed, as Debian keeps them.
find_program(GZIP gzip REQUIRED)
set(gz_pages "")
foreach(page ${pages})
  add_custom_command(OUTPUT ${page}.gz COMMAND ${GZIP} -9nkf ${page} DEPENDS ${page} VERBATIM)
  list(APPEND gz_pages ${page}.gz)
endforeach()
add_custom_target(manpages_gz ALL DEPENDS ${gz_pages})
install(FILES ${gz_pages} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bidgp)
set(CPACK_PACKAGE_VERSION ${BIDGP_VERSION})
set(CPACK_PACKAGE_CONTACT "bidgp developers <bidgp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "classifier of bidding programs trained by linear genetic programming")
set(CPACK_PACKAGE_DESCRIPTION "The trainer bidgp and its tools (bidgp-predict, -prune, -merge, -show,
-check), the command-line tools bidgp-fit, bidgp-data, bidgp-sweep, bidgp-scale, bidgp-report and
bidgp-plot, and the Python package bidgp, a scikit-learn classifier on the trainer's engine.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The binaries' libraries (libc6, libstdc++6, zlib1g, ...) from dpkg-shlibdeps; the engine module
# is built for this one Python version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
set(py "${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${py}~), python3 (<< ${Python_VERSION_MAJOR}.${next_minor}), python3-numpy, python3-sklearn, python3-matplotlib, parallel")
# Sweeps over ssh hosts copy files with rsync.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssh-client, rsync")
# The Python files' compiled copies are made on install and removed before removal, so a purge
# leaves no file behind.
set(BIDGP_SITE_PATH ${CMAKE_INSTALL_PREFIX}/${BIDGP_PYTHON_SITE})
foreach(script postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/${script}.in ${CMAKE_BINARY_DIR}/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every install rule's component, the Python package's (outside a plain install) included.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};bidgp;Unspecified;/" "${CMAKE_BINARY_DIR};bidgp;python;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
