corvane_add_fuzzer(msg_fuzz ${CMAKE_CURRENT_LIST_DIR}/msg_fuzz.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/mail_fuzz_check.cpp)
