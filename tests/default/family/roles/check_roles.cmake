# Compiles each case of roles_cases.cpp: case 0 must compile, every other
# must fail with its message.
#   -DCXX=compiler -DSOURCE=roles_cases.cpp -DINCLUDES=dir|dir|...

set(cases
  "1|Roles"
  "2|StreamChecks"
  "3|role::StreamCheck: the traits give no streamCheckedTime"
  "4|role::LiveDetector: the traits give no LiveDetector"
  "5|role::ScanState: the traits' ScanState holds no Time `time`"
  "6|role::MirrorFields: a detector of the traits gives no field()"
  "7|streamCheckedTime is given: name role::StreamCheck"
  "8|decodeInPlace is given: name role::DecodesInPlace"
  "9|Roles: a model's traits state `using Roles = ModelRoles<...>;`"
  "10|role::MirrorFields: the traits' Packet carries no `field`"
  "11|the Packet carries a `field`: name role::MirrorFields")

string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(flags -std=c++17 -fsyntax-only -fPIC)
foreach(dir IN LISTS include_dirs)
  list(APPEND flags "-I${dir}")
endforeach()

function(compile case out_result out_log)
  execute_process(COMMAND "${CXX}" ${flags} -DCASE=${case} "${SOURCE}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_log} "${out}${err}" PARENT_SCOPE)
endfunction()

compile(0 result log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "traits naming every role right fail to compile:\n${log}")
endif()

set(failed "")
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} case)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${entry}" ${start} -1 expected)
  compile(${case} result log)
  if(result EQUAL 0)
    string(APPEND failed "case ${case} compiled; expected a failure naming \"${expected}\"\n")
  else()
    string(FIND "${log}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failed "case ${case} failed without \"${expected}\":\n${log}\n")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
