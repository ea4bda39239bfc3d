corvane_add_fuzzer(xbel_fuzz ${CMAKE_CURRENT_LIST_DIR}/xbel_fuzz.cpp)
