# Run after a test program is built (see nimbulo_add_test): lists its test
# suites and writes one CTest test per suite, each running that suite's
# cases in one process.
# A process per case paid the program's start (dynamic loading, the
# sanitizer runtime, Qt) for every case; per suite it is paid once for the
# cases that share a fixture, and suites still run in parallel.
#
# Inputs (-D): PROGRAM, PREFIX, CTEST_FILE, CASE_TIMEOUT, ENV, LABEL, LOCK,
# DISCOVERY_TIMEOUT.

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    # "Suite." or "Typed/0.  # TypeParam = T"
    string(REGEX REPLACE "\\.( *#.*)?$" "" current "${line}")
    if(current MATCHES "^DISABLED_")
      set(current "")
    else()
      set(pretty "${current}")
      if(line MATCHES "# TypeParam = (.*)$")
        set(type "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "/[0-9]+$" "" base "${current}")
        set(pretty "${base}<${type}>")
      endif()
      list(APPEND suites "${current}")
      set(pretty_${current} "${pretty}")
      set(count_${current} 0)
    endif()
  elseif(current AND NOT line MATCHES "^  DISABLED_")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  set(name "${PREFIX}${pretty_${suite}}")
  math(EXPR timeout "${CASE_TIMEOUT} * ${count_${suite}}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${ENV}]==] TIMEOUT ${timeout}")
  if(LABEL)
    string(APPEND script " LABELS [==[${LABEL}]==]")
  endif()
  if(LOCK)
    # Suites that share a lock run one at a time: they start first, so the
    # others fill the remaining cores around them instead of the locked ones
    # running one by one at the end.
    string(APPEND script " RESOURCE_LOCK [==[${LOCK}]==] COST 1000")
  endif()
  string(APPEND script ")\n")
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
