# The writer tests read the fonts they embed back through FreeType.
target_link_libraries(${target} PRIVATE PkgConfig::FREETYPE)
