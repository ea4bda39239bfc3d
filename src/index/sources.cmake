list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sqlite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/walker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/strip_revision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_index.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snippet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/like_match.cpp
    ${CMAKE_CURRENT_LIST_DIR}/catalogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/planner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/search_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/office_schema.cpp
    ${CMAKE_CURRENT_LIST_DIR}/office_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/office_store.cpp
)
list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/search_bar_logic.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/search_bar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/search_results.cpp
)
