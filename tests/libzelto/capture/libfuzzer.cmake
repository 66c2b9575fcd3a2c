# The libFuzzer targets of the capture reader (whole files, with seeks), of
# the walk over a capture's frames and of the recognisers behind the
# auto-detecting parser (tests/fuzz/).
nimbulo_add_fuzzer(CaptureReader SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_capture_reader.cpp)
nimbulo_add_fuzzer(FrameWalk SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_frame_walk.cpp)
target_include_directories(fuzz_FrameWalk PRIVATE ${CMAKE_SOURCE_DIR})
nimbulo_add_fuzzer(Recogniser SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_recogniser.cpp)
