corvane_add_fuzzer(eml_fuzz ${CMAKE_CURRENT_LIST_DIR}/eml_fuzz.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/mail_fuzz_check.cpp)
