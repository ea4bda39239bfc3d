list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/grouping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history.cpp
    ${CMAKE_CURRENT_LIST_DIR}/builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/watcher.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/paste_tool.cpp
)
