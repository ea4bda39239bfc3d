list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/menu_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_integration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clipboard_snip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_tree.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/tray_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/clipboard_snip_ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/shell_tools_ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/folder_tree_dialog.cpp
)
