corvane_add_fuzzer(bim_fields_fuzz ${CMAKE_CURRENT_LIST_DIR}/bim_fields_fuzz.cpp)
