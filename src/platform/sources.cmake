list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_system_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fs_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lnk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mounts_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shares.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keyfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opener_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dir_notifier_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_instance_linux.cpp
)
