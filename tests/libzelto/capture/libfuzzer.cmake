# The libFuzzer targets of the capture reader (whole files, with seeks) and
# of the recognisers behind the auto-detecting parser (tests/fuzz/).
nimbulo_add_fuzzer(CaptureReader SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_capture_reader.cpp)
nimbulo_add_fuzzer(Recogniser SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_recogniser.cpp)
