# Installation of the binary, the documentation and the example, and the package built by CPack:
#   cpack --config build/CPackConfig.cmake          ->  tarvelin_<version>_<arch>.deb
#   cpack --config build/windows/CPackConfig.cmake  ->  tarvelin-<version>-windows-x86_64.zip
# The version is the one in the project() line.

# Installing and packing take what has been built (the tarvelin target) and build nothing
# themselves: cpack would otherwise build every target of the tree, the tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME tarvelin)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A ZIP that runs where it is unpacked: tarvelin.exe beside a README.txt, the guide (also as
  # HTML, made from the Markdown by pandoc on the build machine) and the examples, with the
  # licences of what is linked into it: the MinGW-w64 run-time and thread libraries, the GCC
  # run-time libraries, the number conversion library, the JSON library and the image writer.
  configure_file(docs/README-windows.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  find_program(TARVELIN_PANDOC pandoc REQUIRED)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/USER_GUIDE.html
    COMMAND ${TARVELIN_PANDOC} --standalone --self-contained
            --metadata pagetitle=Tarvelin\ user\ guide
            --resource-path=${CMAKE_CURRENT_SOURCE_DIR}/docs
            --output ${CMAKE_CURRENT_BINARY_DIR}/USER_GUIDE.html
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/USER_GUIDE.md
    DEPENDS docs/USER_GUIDE.md docs/preview-ghg.png docs/preview-ghg-legend.png
    COMMENT "The user guide as HTML")
  add_custom_target(user_guide_html ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/USER_GUIDE.html)
  install(TARGETS tarvelin RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/USER_GUIDE.html
          docs/USER_GUIDE.md docs/preview-ghg.png docs/preview-ghg-legend.png
          docs/summary.schema.json CHANGELOG.md DESTINATION .)
  install(DIRECTORY examples/polder DESTINATION examples)
  install(FILES examples/batch-scenarios.cmd DESTINATION examples)
  install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright
          DESTINATION licences RENAME mingw-w64-runtime.txt)
  install(FILES /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
          DESTINATION licences RENAME gcc-runtime-libraries.txt)
  install(FILES /usr/share/doc/libfast-float-dev/copyright
          DESTINATION licences RENAME fast-float.txt)
  install(FILES /usr/share/doc/nlohmann-json3-dev/copyright
          DESTINATION licences RENAME nlohmann-json.txt)
  install(FILES /usr/share/doc/libstb-dev/copyright DESTINATION licences RENAME stb.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvelin-${PROJECT_VERSION}-windows-x86_64)
  include(CPack)
  return()
endif()

install(TARGETS tarvelin RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarvelin.1 DESTINATION share/man/man1)
install(DIRECTORY examples/polder DESTINATION share/doc/tarvelin/examples)
install(PROGRAMS examples/batch-scenarios.sh DESTINATION share/doc/tarvelin/examples)
install(FILES docs/USER_GUIDE.md docs/preview-ghg.png docs/preview-ghg-legend.png
              docs/summary.schema.json CHANGELOG.md DESTINATION share/doc/tarvelin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Tarvelin developers")
set(CPACK_PACKAGE_CONTACT "Tarvelin developers <tarvelin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lowers groundwater-level grids by a delta inside a model area")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvelin reads the steering file Tarvelin.str in the current folder, a mask grid of the model\n"
    "area and four groundwater-level grids (ESRI ASCII grids), lowers every level inside the model\n"
    "area by one delta (never below -0.2, never raising a value) and rewrites the four grids under\n"
    "their own names with the mask grid's extent. It keeps a time-stamped log and reports its\n"
    "progress on the console.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME tarvelin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarvelin developers <tarvelin@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps finds them in the
# binary; without dpkg-shlibdeps (package dpkg-dev) the package names no dependencies.
find_program(TARVELIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARVELIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the Debian package will name no dependencies")
endif()

include(CPack)
