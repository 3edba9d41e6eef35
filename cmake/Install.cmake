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
  # The build installed into a staging folder, every program run from there.
  add_test(NAME install_staged
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/install/install_test.py ${CMAKE_BINARY_DIR}
                   ${TN_INSTALLED_PROGRAMS})
  set_tests_properties(install_staged PROPERTIES TIMEOUT 600)
  # The .deb CPack makes from the build: its contents and dependencies (about a minute and a half).
  add_test(NAME install_deb
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/install/deb_test.py ${CMAKE_BINARY_DIR}
                   ${TN_INSTALLED_PROGRAMS})
  set_tests_properties(install_deb PROPERTIES TIMEOUT 900)
endif()
