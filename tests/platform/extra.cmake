# The image-list tests load icons from the test program itself, which exports its resource table
# as a module does.
if(kind STREQUAL "unit")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endif()
