# Run by cpack once it has installed wox into its staging directory and
# before it makes the package from that directory.

# A package is made from a Release build, the one with the hardening flags.
if(NOT CPACK_WOX_BUILD_TYPE STREQUAL "Release")
  message(WARNING "packaging a ${CPACK_WOX_BUILD_TYPE} build: packages are made from a Release "
                  "build (cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release)")
endif()

# The maintainer is a name and an address.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "the maintainer \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\" is not a name and "
                      "an address: configure with -DWOX_PACKAGE_MAINTAINER=\"NAME <ADDRESS>\"")
endif()

# The changelog's latest entry is the version being packaged.
file(STRINGS "${CPACK_WOX_CHANGELOG}" latest LIMIT_COUNT 1)
string(REGEX MATCH "^wox \\(([^)]*)\\)" entry "${latest}")
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "the latest entry of ${CPACK_WOX_CHANGELOG} is for version "
                      "\"${CMAKE_MATCH_1}\", not ${CPACK_PACKAGE_VERSION}")
endif()

# The directories that installing made are as the umask left them (0775
# under 002, 0700 under 077); in a package every directory is 0755.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
