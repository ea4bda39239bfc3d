list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/menu_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_tree.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/tray_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/panel_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/folder_tree_dialog.cpp
)
