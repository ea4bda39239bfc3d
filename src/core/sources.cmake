list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pins.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/dock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/message_box.cpp
)
