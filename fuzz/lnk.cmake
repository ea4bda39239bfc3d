corvane_add_fuzzer(lnk_fuzz ${CMAKE_CURRENT_LIST_DIR}/lnk_fuzz.cpp)
