# Debian's hardening flags for the release build (the package preset turns OMBRIX_HARDENING on): fortified
# libc calls, the strong stack protector, a read-only relocation table bound at start (RELRO, BIND_NOW)
# and a position-independent executable. The flags come from dpkg-buildflags, so they are the ones every
# Debian package is built with; its -g -O2 are left out because the build type already chooses them.
# Included before any target, so every target (the speech engine too) gets them.
option(OMBRIX_HARDENING "Build with Debian's hardening flags (fortify, stack protector, RELRO, BIND_NOW, PIE)" OFF)
if(NOT OMBRIX_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)

# ombrix_buildflags(<variable> <FLAGS name>): dpkg-buildflags' value of that name, with every hardening
# feature on, as a CMake list.
function(ombrix_buildflags out name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all "DEB_${name}_MAINT_STRIP=-g -O2"
            ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

if(DPKG_BUILDFLAGS_EXECUTABLE)
  ombrix_buildflags(hardening_cppflags CPPFLAGS)
  ombrix_buildflags(hardening_cflags CFLAGS)
  ombrix_buildflags(hardening_cxxflags CXXFLAGS)
  ombrix_buildflags(hardening_ldflags LDFLAGS)
else()
  # Elsewhere (a Mac, a system without dpkg) the same features by hand; Apple's linker has no -z.
  set(hardening_cppflags "-D_FORTIFY_SOURCE=2")
  set(hardening_cflags "-fstack-protector-strong -Wformat -Werror=format-security")
  set(hardening_cxxflags "${hardening_cflags}")
  set(hardening_ldflags "")
  if(NOT APPLE)
    set(hardening_ldflags "-Wl,-z,relro -Wl,-z,now")
  endif()
endif()
# _FORTIFY_SOURCE does nothing without optimisation.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT CMAKE_BUILD_TYPE)
  message(FATAL_ERROR "OMBRIX_HARDENING needs an optimised build type (Release, RelWithDebInfo), not '${CMAKE_BUILD_TYPE}'")
endif()
message(STATUS "Hardening: CPPFLAGS ${hardening_cppflags}; CXXFLAGS ${hardening_cxxflags}; LDFLAGS ${hardening_ldflags}")

string(APPEND CMAKE_C_FLAGS " ${hardening_cppflags} ${hardening_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${hardening_cppflags} ${hardening_cxxflags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${hardening_ldflags}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${hardening_ldflags}")
# PIE explicitly, not only through the compiler's default.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
