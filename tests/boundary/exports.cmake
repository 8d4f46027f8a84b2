# Checks that a shared library defines exactly the expected dynamic symbols.
#   cmake -DNM=<nm> -DLIBRARY=<library> -DEXPECTED=<name,name,...> -P exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${status})")
endif()

# Each line is "address type name"; the name is the last field.
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*[ \t]" "" name "${line}")
  list(APPEND defined ${name})
endforeach()
list(SORT defined)

string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} defines [${defined}], expected exactly [${expected}]")
endif()
message(STATUS "${LIBRARY} defines exactly [${defined}]")
