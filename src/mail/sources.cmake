# The readers need GMime (MIME, mbox) and libgsf (OLE compound files); both stay private to
# corvane_logic so no other subsystem sees GLib.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET GLOBAL gmime-3.0)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET GLOBAL libgsf-1)
list(APPEND CORVANE_LOGIC_PRIVATE_LIBRARIES PkgConfig::GMIME PkgConfig::GSF)
list(APPEND CORVANE_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mail_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/msg_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mail_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/attachment_save.cpp
)
list(APPEND CORVANE_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui/save_attachments_tool.cpp
)
