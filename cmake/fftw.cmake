# FFTW 3 in single precision (fftw3f: library Vandrel's CPU backend) and double precision
# (fftw3: libraries Kestrum and Trackcal), as the imported targets FFTW3::fftw3f and
# FFTW3::fftw3. pkg-config, where it is installed, says where they lie; otherwise the usual
# places are searched. What is missing ends the configuration with one line naming it (indented,
# so that CMake does not wrap it).
find_package(PkgConfig QUIET)
foreach(lib IN ITEMS fftw3f fftw3)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(pc_${lib} QUIET ${lib})
  endif()
  find_library(FFTW3_${lib}_LIBRARY ${lib} HINTS ${pc_${lib}_LIBRARY_DIRS})
endforeach()
find_path(FFTW3_INCLUDE_DIR fftw3.h HINTS ${pc_fftw3_INCLUDE_DIRS} ${pc_fftw3f_INCLUDE_DIRS})

set(missing "")
if(NOT FFTW3_INCLUDE_DIR)
  list(APPEND missing "the header fftw3.h")
endif()
foreach(lib IN ITEMS fftw3f fftw3)
  if(NOT FFTW3_${lib}_LIBRARY)
    list(APPEND missing "the library ${lib}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR " FFTW 3 not found (${missing}); on Debian or Ubuntu: sudo apt-get install libfftw3-dev")
endif()

foreach(lib IN ITEMS fftw3f fftw3)
  add_library(FFTW3::${lib} UNKNOWN IMPORTED)
  set_target_properties(FFTW3::${lib} PROPERTIES IMPORTED_LOCATION "${FFTW3_${lib}_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${FFTW3_INCLUDE_DIR}")
endforeach()
