# The CUDA language for library Vandrel's kernels. Without CMAKE_CUDA_ARCHITECTURES the build
# targets machine code for every major architecture from Turing on that the installed toolkit
# supports, and PTX of the newest of them, which the driver compiles for later GPUs. Device
# addresses are 64-bit.
if(TRACKER_SANITIZE)
  message(FATAL_ERROR "the sanitizer build runs on the cpu backend")
endif()
if(NOT CMAKE_CUDA_COMPILER)
  find_program(CMAKE_CUDA_COMPILER nvcc HINTS /usr/local/cuda/bin REQUIRED)
endif()
if(NOT CMAKE_CUDA_ARCHITECTURES)
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-arch
                  OUTPUT_VARIABLE archlist RESULT_VARIABLE status)
  string(REGEX MATCHALL "compute_[0-9]+" supported "${archlist}")
  # Turing, Ampere (data centre and consumer), Ada, Hopper, Blackwell (data centre and consumer).
  set(wanted 75 80 86 89 90 100 120)
  set(archs "")
  set(newest "")
  foreach(arch IN LISTS wanted)
    if("compute_${arch}" IN_LIST supported)
      list(APPEND archs ${arch}-real)
      set(newest ${arch})
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR newest STREQUAL "")
    message(FATAL_ERROR "${CMAKE_CUDA_COMPILER} --list-gpu-arch named none of ${wanted}")
  endif()
  # The newest as "120" rather than "120-real": machine code and PTX.
  list(TRANSFORM archs REPLACE "^${newest}-real$" "${newest}")
  set(CMAKE_CUDA_ARCHITECTURES ${archs})
endif()
enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)
message(STATUS "CUDA backend for architectures ${CMAKE_CUDA_ARCHITECTURES}")

# This CMake does not know nvcc's C++20 flag yet.
set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION -std=c++20)
set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION -std=c++20)
set(CMAKE_CUDA_STANDARD 20)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
set(CMAKE_CUDA_VISIBILITY_PRESET hidden)
set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)
# Single precision flushes subnormals to zero and divides approximately; double precision is
# left exact.
add_compile_options($<$<COMPILE_LANGUAGE:CUDA>:-ftz=true> $<$<COMPILE_LANGUAGE:CUDA>:-prec-div=false>
                    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
