# The font tests read the resource files generated beside the module, the text CMaps they come
# from, and open FreeType faces themselves.
add_dependencies(${target} kelvo_resources)
target_compile_definitions(${target} PRIVATE KELVO_CMAP_SOURCE="${KELVO_CMAP_SOURCE}")
target_link_libraries(${target} PRIVATE PkgConfig::FREETYPE)
