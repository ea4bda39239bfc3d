corvane_add_fuzzer(config_fuzz ${CMAKE_CURRENT_LIST_DIR}/config_fuzz.cpp)
