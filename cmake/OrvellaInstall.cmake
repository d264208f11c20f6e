# What `cmake --install` puts down: both shared libraries with their SONAMEs, the exported headers
# and the platform headers beside them, a CMake package (find_package(Orvella) gives Orvella::orvella
# and Orvella::zelplatform, and finds Boost and Threads for the consumer) and a pkg-config file.
# The stand-in peers, tests, examples and benchmarks are never installed.
include(CMakePackageConfigHelpers)

set(ORVELLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvella)

# A consumer's code compiles as C++20, which the headers need.
target_compile_features(zelplatform PUBLIC cxx_std_20)
target_compile_features(orvella PUBLIC cxx_std_20)

# liborvella finds libzelplatform beside itself, wherever the prefix ends up.
set_target_properties(orvella PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zelplatform orvella EXPORT OrvellaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The platform headers keep a folder of their own, so that zelcore/, windows/ and the like do not
# land among a consumer's other headers.
install(DIRECTORY platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvella-platform
        FILES_MATCHING PATTERN "*.h")

install(EXPORT OrvellaTargets NAMESPACE Orvella:: DESTINATION ${ORVELLA_CMAKE_DIR})
configure_package_config_file(cmake/OrvellaConfig.cmake.in ${CMAKE_BINARY_DIR}/OrvellaConfig.cmake
                              INSTALL_DESTINATION ${ORVELLA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvellaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrvellaConfig.cmake ${CMAKE_BINARY_DIR}/OrvellaConfigVersion.cmake
        DESTINATION ${ORVELLA_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so that `--prefix` at install time holds.
file(RELATIVE_PATH ORVELLA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/orvella.pc.in ${CMAKE_BINARY_DIR}/orvella.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvella.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
