list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/revision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bim_decode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rename.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/new_project.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/tool_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/preview_pane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/rename_tool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/new_project_tool.cpp
)
