# What `cmake --install` puts where, and the Debian package CPack makes of it (scripts/package.sh).
# On macOS the same program becomes an application bundle instead (not yet built on a Mac).
include(GNUInstallDirs)

set(OMBRIX_APP_ID "com.ombrix.toolbar")  # the bundle identifier the data folder is named after

# ---- The project's public addresses: set them here and only here. ----
# Ombrix has no mailing address and no web site yet. A Debian package must name a maintainer with an
# e-mail address (the control file and the changelog), so this one is a placeholder under the reserved
# top-level domain .invalid (RFC 2606), which can never reach anyone: replace it before publishing.
set(OMBRIX_MAINTAINER "The Ombrix developers <maintainers@ombrix.invalid>")
# The home page, for the package's Homepage field and the AppStream metainfo; left out while empty.
set(OMBRIX_HOMEPAGE "")
# A screenshot for software centres (an https address of a PNG image); left out while empty.
set(OMBRIX_SCREENSHOT_URL "")
# The day of this version's release, for the metainfo, the manual pages and the changelog.
set(OMBRIX_RELEASE_DATE "2026-12-15")

set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

if(APPLE)
  # A menu-bar app: LSUIElement keeps it out of the Dock, so only the tray (menu-bar) item shows.
  set_target_properties(ombrix PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_BUNDLE_NAME "Ombrix"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${OMBRIX_APP_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE icon.icns
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in)
  # The bundle's Contents/Resources is the resource folder the app searches for the speech model.
  target_sources(ombrix PRIVATE ${CMAKE_SOURCE_DIR}/resources/icons/icon.icns)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/icons/icon.icns PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  if(EXISTS ${CMAKE_SOURCE_DIR}/resources/ggml-tiny.en.bin)
    target_sources(ombrix PRIVATE ${CMAKE_SOURCE_DIR}/resources/ggml-tiny.en.bin)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/ggml-tiny.en.bin PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  endif()
  install(TARGETS ombrix BUNDLE DESTINATION .)
  return()
endif()

# Text files that carry the version and the release date.
foreach(page ombrix ombrix-fetch-speech-model)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${page}.1.in ${packaging_out}/${page}.1 @ONLY)
endforeach()
set(OMBRIX_METAINFO_URLS "")
if(OMBRIX_HOMEPAGE)
  string(APPEND OMBRIX_METAINFO_URLS "  <url type=\"homepage\">${OMBRIX_HOMEPAGE}</url>\n")
endif()
if(OMBRIX_SCREENSHOT_URL)
  string(APPEND OMBRIX_METAINFO_URLS "  <screenshots>\n    <screenshot type=\"default\">\n"
    "      <caption>The console unfolded from its toolbar</caption>\n"
    "      <image>${OMBRIX_SCREENSHOT_URL}</image>\n    </screenshot>\n  </screenshots>\n")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/${OMBRIX_APP_ID}.metainfo.xml.in
               ${packaging_out}/${OMBRIX_APP_ID}.metainfo.xml @ONLY)
execute_process(COMMAND date -u -R -d ${OMBRIX_RELEASE_DATE} OUTPUT_VARIABLE OMBRIX_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${packaging_out}/changelog @ONLY)

# Manual pages and the changelog are installed compressed, as Debian wants them; -n keeps the output
# the same from build to build.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)
set(compressed)
foreach(file ombrix.1 ombrix-fetch-speech-model.1 changelog)
  add_custom_command(OUTPUT ${packaging_out}/${file}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${packaging_out}/${file} > ${packaging_out}/${file}.gz
    DEPENDS ${packaging_out}/${file}
    VERBATIM)
  list(APPEND compressed ${packaging_out}/${file}.gz)
endforeach()
# The copyright file names the libraries the console page compiles in, as its lock file pins them.
add_custom_command(OUTPUT ${packaging_out}/copyright
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/copyright_file.mjs ${CMAKE_SOURCE_DIR}/packaging/copyright.in
          ${CMAKE_SOURCE_DIR}/ui ${packaging_out}/copyright ${OMBRIX_MAINTAINER}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_SOURCE_DIR}/tools/copyright_file.mjs
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${CMAKE_SOURCE_DIR}/ui/index.html
  VERBATIM)
add_custom_target(ombrix_packaging_files ALL DEPENDS ${compressed} ${packaging_out}/copyright)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS ombrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (CPack's) also drops the sections Debian's own strip removes.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ombrix\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/fetch-speech-model.sh
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ombrix-fetch-speech-model)
# The installed resource folder: where a distributed speech model would go (the app searches it).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/speech-model.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrix)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ombrix)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${OMBRIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_out}/${OMBRIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${OMBRIX_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/scalable.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${OMBRIX_APP_ID}.svg)
install(FILES ${packaging_out}/ombrix.1.gz ${packaging_out}/ombrix-fetch-speech-model.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ombrix)
set(CPACK_PACKAGE_CONTACT ${OMBRIX_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ombrix_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(OMBRIX_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${OMBRIX_HOMEPAGE})
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console for running several AI models side by side")
set(CPACK_PACKAGE_DESCRIPTION "One borderless, always-on-top toolbar with a tray icon: type or speak one
task and send it at once to hosted model providers and to model runtimes on
the same computer, through an injection shield, an egress policy, spending
caps and signed requests. Provider keys stay in the system's credential
store.
.
Push-to-talk transcribes on the computer once the speech model is placed
with ombrix-fetch-speech-model.")
# The libraries the binary links come from dpkg-shlibdeps. Named here is what it needs beyond them:
# - the Secret Service client library, which QtKeychain loads at run time to store the provider keys;
# - the OpenMP build of OpenBLAS, the one the speech engine is built for (third_party/whisper), whose
#   threads share the engine's OpenMP pool. shlibdeps asks only for some OpenBLAS, and apt would pick
#   the pthreads build, whose threads fight the engine's for the cores. The installed binary finds
#   OpenBLAS through the system's choice (Debian's rules refuse a run path to the OpenMP build's
#   folder); with only the OpenMP build installed, that is it.
# Recommended: curl for the model download, and the X cursor library Qt's X11 plugin loads for cursor
# themes (without it the pointer keeps the server's default cursor). The package test checks that every
# library the running app has loaded, linked or not, comes from a package these bring.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, libopenblas0-openmp")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "curl, libxcursor1")
include(CPack)
