corvane_add_fuzzer(bim_fuzz ${CMAKE_CURRENT_LIST_DIR}/bim_fuzz.cpp)
