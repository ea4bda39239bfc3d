corvane_add_fuzzer(pinset_fuzz ${CMAKE_CURRENT_LIST_DIR}/pinset_fuzz.cpp)
