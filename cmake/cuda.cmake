# The CUDA language for library Vandrel's kernels. Without CMAKE_CUDA_ARCHITECTURES the build
# targets the oldest architecture the installed toolkit supports, as machine code and as PTX
# that the driver compiles for newer GPUs. Device addresses are 64-bit.
if(TRACKER_SANITIZE)
  message(FATAL_ERROR "the sanitizer build runs on the cpu backend")
endif()
if(NOT CMAKE_CUDA_COMPILER)
  find_program(CMAKE_CUDA_COMPILER nvcc HINTS /usr/local/cuda/bin REQUIRED)
endif()
if(NOT CMAKE_CUDA_ARCHITECTURES)
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-arch
                  OUTPUT_VARIABLE archlist RESULT_VARIABLE status)
  string(REGEX MATCHALL "compute_[0-9]+" archs "${archlist}")
  set(oldest "")
  foreach(arch IN LISTS archs)
    string(REPLACE "compute_" "" number ${arch})
    if(oldest STREQUAL "" OR number LESS oldest)
      set(oldest ${number})
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR oldest STREQUAL "")
    message(FATAL_ERROR "${CMAKE_CUDA_COMPILER} --list-gpu-arch named no architecture")
  endif()
  # "75" is machine code for sm_75 and PTX for compute_75.
  set(CMAKE_CUDA_ARCHITECTURES ${oldest})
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
