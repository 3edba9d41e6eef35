# Installing the suite: `cmake --install BUILD [--prefix P]` (DESTDIR stages it) and a .deb through CPack.
# The layout is the build tree's: programs in bin/, read-only resources in share/tunaro/, so an installed
# program finds them by the same rule, <program folder>/../share/tunaro, under any prefix. Both folders are
# named here rather than taken from GNUInstallDirs, whose settings could move one without the other.

# The suite's programs; build tools, test probes and benchmarks stay in the build tree.
set(TN_INSTALLED_PROGRAMS tndesk tnsrvcfg tnserver tnrindex tnpagesite tnwatch tnaudioinfo tnvbs tnreg tnlangc)
install(TARGETS ${TN_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin COMPONENT tunaro)
# Each answers --help from the suite's manuals.
foreach(program ${TN_INSTALLED_PROGRAMS})
  target_link_libraries(${program} PRIVATE tn::programhelp)
endforeach()
# Everything the build staged as resources: language files, the library template, the web root, help.
install(DIRECTORY ${TN_SHARE_DIR}/ DESTINATION share/tunaro COMPONENT tunaro)

# A manual page per program, made from the manual the built program prints for --help, compressed as Debian
# keeps them (gzip -n: no name or time stamp, so the same build gives the same bytes).
add_executable(tn_help2man ${PROJECT_SOURCE_DIR}/packaging/HelpToMan.cpp)
string(TIMESTAMP TN_MANUAL_DATE "%Y-%m-%d" UTC) # SOURCE_DATE_EPOCH, when set, gives the date
set(TN_MAN_DIR ${CMAKE_BINARY_DIR}/share/man/man1)
set(manual_pages)
foreach(program ${TN_INSTALLED_PROGRAMS})
  add_custom_command(
    OUTPUT ${TN_MAN_DIR}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_MAN_DIR}
    COMMAND tn_help2man $<TARGET_FILE:${program}> ${program} ${PROJECT_VERSION} ${TN_MANUAL_DATE}
            ${TN_MAN_DIR}/${program}.1
    COMMAND gzip -9nf ${TN_MAN_DIR}/${program}.1
    DEPENDS ${program} tn_help2man
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND manual_pages ${TN_MAN_DIR}/${program}.1.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION share/man/man1 COMPONENT tunaro)

# The licence and the package's history, where Debian keeps them.
set(TN_DOC_DIR ${CMAKE_BINARY_DIR}/share/doc/tunaro)
add_custom_command(
  OUTPUT ${TN_DOC_DIR}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TN_DOC_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${TN_DOC_DIR}/changelog.Debian
  COMMAND gzip -9nf ${TN_DOC_DIR}/changelog.Debian
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${TN_DOC_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${TN_DOC_DIR}/changelog.Debian.gz
        DESTINATION share/doc/tunaro COMPONENT tunaro)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME tunaro COMPONENT tunaro)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunaro)
set(CPACK_PACKAGE_VENDOR Tunaro)
set(CPACK_PACKAGE_CONTACT "Tunaro developers <tunaro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal music-collection manager with a media web server")
set(CPACK_PACKAGE_DESCRIPTION
    "Tunaro keeps a library of the MP3, WMA and WAV files of the folders you
name, current in one SQLite database. The desktop program tndesk browses,
searches, plays, tags, rips CDs and converts files; the web server tnserver
serves the library to browsers; tnsrvcfg manages the server.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The dependencies are the packages of the shared libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The default outside player of the desktop's list.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS audacious)
include(CPack)

if(TN_BUILD_TESTS)
  # One Python script of tests/install run with the given arguments.
  function(tn_add_install_test name script timeout)
    add_test(NAME ${name} COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/install/${script} ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  endfunction()
  # The build installed into a staging folder, every program run from there.
  tn_add_install_test(install_staged install_test.py 1200 ${CMAKE_BINARY_DIR} ${TN_INSTALLED_PROGRAMS})
  # The .deb CPack makes from the build: its contents and dependencies (about a minute and a half).
  tn_add_install_test(install_deb deb_test.py 900 ${CMAKE_BINARY_DIR} ${TN_INSTALLED_PROGRAMS})
  # A build for installing configured as the README says: no tests, no benchmarks, hardened; deps.sh --build.
  tn_add_install_test(install_build_config build_test.py 300 ${PROJECT_SOURCE_DIR} ${TN_INSTALLED_PROGRAMS})
  # scripts/run.sh on the built programs: the address it gives is its own server's.
  tn_add_install_test(run_sh run_test.py 600 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # The README's commands for the engine's port and the server's LocalhostOnly, on the built programs.
  tn_add_install_test(readme_ports readme_test.py 300 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
endif()
