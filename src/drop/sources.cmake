list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inbox_watch.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/drop_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/drop_button.cpp
)
