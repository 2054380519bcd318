# The viewer's layouts, tile jobs, render thread, search and selection: plain classes that the
# module, their tests and the text search fuzzer build from the same list.
set(KELVO_VIEWER_SOURCES render_job.cpp render_ring.cpp page_slot.cpp viewer_layout.cpp text_search.cpp
    arabic_forms.cpp text_selection.cpp)
list(TRANSFORM KELVO_VIEWER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
