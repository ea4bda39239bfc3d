list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/name_clean.cpp
    ${CMAKE_CURRENT_LIST_DIR}/safe_create.cpp
    ${CMAKE_CURRENT_LIST_DIR}/worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_async.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reachability.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mupdf_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/dock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/message_box.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/theme_ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/row_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/settings_window.cpp
)
