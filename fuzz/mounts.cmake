corvane_add_fuzzer(mounts_fuzz ${CMAKE_CURRENT_LIST_DIR}/mounts_fuzz.cpp)
