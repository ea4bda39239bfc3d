list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/eye_flag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eye_rest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/help_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pin_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tiling.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pin_set.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/eye_rest_ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/floating_panel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/panel_slot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/folder_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/panel_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/tiling_ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/tooltip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/pinned_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/row_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/shared_pins.cpp
)
