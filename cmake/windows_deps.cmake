# The header-only dependencies of the Windows build, taken from the host's Debian packages
# (nlohmann-json3-dev, libfmt-dev, libboost1.81-dev). Only their own folders are put on the
# include path, never /usr/include itself, whose C library headers are the host's.
set(ORVITANE_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only packages live")
set(deps_dir ${PROJECT_BINARY_DIR}/host-headers)
foreach(dir fmt nlohmann boost)
  if(NOT EXISTS ${ORVITANE_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${ORVITANE_HOST_INCLUDE}/${dir} is missing (scripts/build-windows.sh installs it)")
  endif()
  file(MAKE_DIRECTORY ${deps_dir})
  file(CREATE_LINK ${ORVITANE_HOST_INCLUDE}/${dir} ${deps_dir}/${dir} SYMBOLIC)
endforeach()

# fmt's compiled part built once from its headers (Debian ships no MinGW library of it).
add_library(orvitane_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_windows.cpp)
target_include_directories(orvitane_fmt SYSTEM PUBLIC ${deps_dir})
add_library(fmt::fmt ALIAS orvitane_fmt)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${deps_dir})
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${deps_dir})
# Windows 10 and later: the Winsock, SChannel and console features used here.
# localtime_r as on POSIX (the C library has it as localtime_s).
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
