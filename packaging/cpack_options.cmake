# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE). The test packs with a fast
# compression (CORVANE_DEB_COMPRESSION=gzip); a release package takes xz, as Debian does.
if(DEFINED ENV{CORVANE_DEB_COMPRESSION})
    set(CPACK_DEBIAN_COMPRESSION_TYPE "$ENV{CORVANE_DEB_COMPRESSION}")
endif()
