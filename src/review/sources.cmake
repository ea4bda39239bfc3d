list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/review_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/review_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/push.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/review_pane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/review_window.cpp
)
